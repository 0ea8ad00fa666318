// The program's entry: the shell's process entry is the whole life of it.
#include "brovix/browser/shell_main.h"

int main(int argc, char* argv[]) { return client::RunMain(argc, argv); }
