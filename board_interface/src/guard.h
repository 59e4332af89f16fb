// The exports' exception barrier: no C++ exception leaves the library; one
// caught inside an export gives its failure result with last error -3.
// "Everything" caught here means C++ exceptions: a handle this library never
// handed out is trusted, and what it does is not caught.
#pragma once

#include "Corvak.h"
#include "registry.h"

namespace corvak {

template <typename R, typename Body>
R Guard(R on_exception, Body&& body) {
  try {
    return body();
  } catch (...) {
    SetLastError(ZR_ERR_EXCEPTION);
    return on_exception;
  }
}

template <typename Body>
void GuardVoid(Body&& body) {
  try {
    body();
  } catch (...) {
    SetLastError(ZR_ERR_EXCEPTION);
  }
}

}  // namespace corvak
