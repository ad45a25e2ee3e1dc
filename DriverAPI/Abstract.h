#pragma once

// Stops the program with "Abstract method called": the fate of an operation that
// a subclass was required to provide and did not.
[[noreturn]] void abstractMethodCalled();
