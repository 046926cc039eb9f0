/*
 * Program entry point: passes the command-line arguments unchanged to tessary::run.
 */
#include "app/app.h"

int main(int argc, char** argv) { tessary::run(argc, argv); }
