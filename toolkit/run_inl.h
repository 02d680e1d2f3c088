/*
 * Templated counterpart of Conclude: a thrown RunEnd or a failed allocation becomes the end, which
 * ConcludeEnd then handles.
 */
#pragma once
#include <new>

namespace lv {

void ConcludeEnd(Run& run, const RunEnd& end);

template <class Body>
RunEnd ConcludeWith(Run& run, Body&& body) {
  RunEnd end;
  try {
    body(run);
    end = RunEnd{};
  } catch (const RunEnd& raised) {
    end = raised;
  } catch (const std::bad_alloc&) {
    end = RunEnd{RunEnd::Kind::Fatal, kOutOfMemory, {}};
  }
  ConcludeEnd(run, end);
  return end;
}

}  // namespace lv
