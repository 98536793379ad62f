/*
 * Passes the command line unchanged to run_kelpo and does nothing else.
 */
#include "run/driver.h"

int main(int argc, char** argv) { kelpo::run::run_kelpo(argc, argv); }
