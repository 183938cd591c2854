// The RTOS entry point of the application. This file is compiled with main renamed to
// tw_rtos_main (see the top-level CMakeLists.txt), so the board program's own main() can start
// the board and then call it on the firmware's main thread.
int tarnwick_main(void);

int main(void) { return tarnwick_main(); }
