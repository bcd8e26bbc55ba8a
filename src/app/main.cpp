#include "lib/startup.hpp"

int main(int argc, char** argv) { lib::run(argc, argv); }
