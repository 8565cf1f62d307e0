// Where the tests' Windows paths land. Linux: a fresh root folder per test, set as
// TAVJ2534_ROOT before anything reads paths. Windows: C:\ itself (nothing to do).
#pragma once

#include <string>

// Returns the folder to remove afterwards (empty when there is none).
std::string PrepareTestRoot();
void RemoveTestRoot(const std::string& root);
