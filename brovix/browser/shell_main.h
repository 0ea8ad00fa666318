#pragma once
// The life of the program: verbs, the single-instance guard, the main
// context and CEF settings, the main loop and the first window.
namespace client {

// Exit code: 1 for "uninstall", 0 when another copy runs, 0 for a
// sub-process start, else the loop's result.
int RunMain(int argc, char* argv[]);

}  // namespace client

namespace tovana {
// Deletes the program's cache folder and its settings folder.
void Uninstall();
}  // namespace tovana
