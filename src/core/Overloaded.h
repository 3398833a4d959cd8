// Overloaded: an overload set of lambdas for std::visit, so that every alternative of a variant
// is handled explicitly and a new one does not compile until it is.
#pragma once

template <typename... Fs> struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14).
template <typename... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;
