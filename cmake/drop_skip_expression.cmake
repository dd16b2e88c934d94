# Removes the SKIP_REGULAR_EXPRESSION that gtest_discover_tests gives each
# ctest entry it writes to FILE (a discovered program's list of entries): with
# it, one "[  SKIPPED ]" in the output makes an entry read "Skipped" whatever
# the program's exit status (a suite whose set-up failed reports its cases as
# skipped, and exits 1). The entries read "Skipped" from their exit status
# instead (SKIP_RETURN_CODE, cmake/subsystem.cmake). A file with entries but
# without that expression stops the build: CMake writes them another way now,
# and this script must follow.
#
#   cmake -D FILE=<program>[N]_tests.cmake -P drop_skip_expression.cmake
file(READ "${FILE}" text)
set(expression [=[SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==]]=])
string(FIND "${text}" "add_test(" entries)
string(FIND "${text}" "${expression}" found)
if(entries GREATER -1 AND found EQUAL -1)
  message(FATAL_ERROR "drop_skip_expression: no \"${expression}\" in ${FILE}")
endif()
string(REPLACE "${expression}" "" text "${text}")
file(WRITE "${FILE}" "${text}")
