// Console output of the supervisor under test goes to test_console (weak: the real console wins
// once it is linked).
#include <string>

std::string test_console;

__attribute__((weak)) void ov_hal_stdout_tx_strn(const char *str, size_t len) { test_console.append(str, len); }
__attribute__((weak)) void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
  test_console.append(str, len);
}
