#include "app/entry.h"

int main(int argc, char** argv) { return veltrane::veltrane_main(argc, argv); }
