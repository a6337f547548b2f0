/*
 * Passes the process arguments to cli_main and returns its exit status.
 */
#include "cli/cli.h"

int main(int argc, char** argv) { return veltrane::cli_main(argc, argv); }
