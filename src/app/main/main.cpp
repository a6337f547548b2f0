#include "app/flags.h"

int main(int argc, char** argv) { return veltrane::veltrane_main(argc, argv); }
