#pragma once
// File permissions bind every user but root, and the tests may run as root (CI does): checks
// of what happens when a file or folder is out of reach run as an ordinary user.

#include <functional>
#include <string>

namespace zx::test {

// Runs `check` as a user without root's rights: directly for an ordinary user; as root, in a
// child process that has become the user and group "nobody" (65534). `check` answers "" when
// what it checks holds, else what went wrong; that text is given back (a child that ends
// otherwise is described too). Whatever `check` needs must be reachable by that user.
std::string as_unprivileged_user(const std::function<std::string()>& check);

}  // namespace zx::test
