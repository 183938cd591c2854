// A fresh interpreter for the USB tests, and a runner that reports a program's result.
#pragma once

#include <string>

void interp_start();
void interp_stop();
// Runs a program; returns the repr of its global `r` (empty without one), or
// "EXC: <repr of the exception>".
std::string interp_run(const char *source);
