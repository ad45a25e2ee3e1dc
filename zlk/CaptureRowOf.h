#pragma once

// One camera model's capture row for an engine: the values of its traits and its
// hooks, the engine's default hooks unless the row names others. A constexpr
// aggregate, written with designated initialisers.
template <class Traits, class Hooks, const Hooks& DefaultHooks>
struct CaptureRowOf {
    Traits traits;
    Hooks hooks = DefaultHooks;
};
