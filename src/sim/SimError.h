#pragma once
// The simulator's own error: a text for the engineer, nothing else.

#include <stdexcept>

namespace tkr::sim {

class SimError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tkr::sim
