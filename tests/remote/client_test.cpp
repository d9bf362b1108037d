// The Python client against the table of requests: a method for every request, each
// sending its request with the members the table gives it, and no request it lacks.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "remote/Protocol.h"

namespace tarnwick::remote {
namespace {

// Each method of the client and its body, up to the next definition.
std::map<std::string, std::string> Methods(const std::string& text) {
  std::map<std::string, std::string> methods;
  const std::string def = "\n    def ";
  for (std::size_t at = text.find(def); at != std::string::npos;) {
    const std::size_t name = at + def.size();
    const std::size_t next = text.find(def, name);
    methods[text.substr(name, text.find('(', name) - name)] = text.substr(name, next - name);
    at = next;
  }
  return methods;
}

TEST(PythonClient, HasAMethodForEveryRequestWithItsMembers) {
  std::ifstream file(TARNWICK_PYTHON_CLIENT);
  ASSERT_TRUE(file) << TARNWICK_PYTHON_CLIENT;
  std::ostringstream read;
  read << file.rdbuf();
  const std::string text = read.str();
  const auto methods = Methods(text);
  for (const RequestKind& k : kRequests) {
    const std::string name(k.name);
    const auto m = methods.find(name);
    ASSERT_NE(m, methods.end()) << "the client has no method " << name;
    EXPECT_NE(m->second.find("request(\"" + name + "\""), std::string::npos)
        << name << "() does not send " << name;
    for (const Member& member : k.members) {
      if (member.key.empty()) continue;
      const std::string key(member.key);
      EXPECT_TRUE(m->second.find(key + "=") != std::string::npos ||
                  m->second.find("\"" + key + "\"") != std::string::npos)
          << name << "() does not send \"" << key << "\"";
    }
  }
  // And every request it sends is one of the table's.
  const std::string call = "request(\"";
  for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
    const std::size_t name = at + call.size();
    const std::string op = text.substr(name, text.find('"', name) - name);
    EXPECT_NE(FindRequestKind(op), nullptr) << "the client sends " << op << ", which is no request";
  }
}

}  // namespace
}  // namespace tarnwick::remote
