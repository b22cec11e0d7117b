#pragma once
// Kernel modules that a test loads and removes itself, as modprobe and rmmod
// would: the paths of a module and of those it needs, in loading order, are
// in /modules/NAME, as the suite packed them.

#include <string>

// Loads the module and what it needs; "" when done, else what failed.
std::string LoadModule(const std::string& name);
// Removes the module (not those it needed); "" when done, else what failed.
// It returns once the module's exit has run, which may wait for its devices'
// users to let go of them.
std::string RemoveModule(const std::string& name);
