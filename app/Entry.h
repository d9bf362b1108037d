#pragma once

namespace tarnwick {

// The program entry: builds the application and the main window, runs the loop, and
// shows whatever escapes. Returns 0, or non-zero when a close on a signal could not
// save: the process ends either way, and a lost save must not pass for success.
int RunTarnwick(int argc, char** argv);

// The entry's work under an application object that already exists: the signal close,
// the main window and its loop.
int RunMainWindow();

}  // namespace tarnwick
