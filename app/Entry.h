#pragma once

namespace tarnwick {

// The program entry: builds the application and the main window, runs the loop, and
// shows whatever escapes. Returns 0 in every case.
int RunTarnwick(int argc, char** argv);

}  // namespace tarnwick
