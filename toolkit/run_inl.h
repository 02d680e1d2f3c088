#pragma once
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
  }
  ConcludeEnd(run, end);
  return end;
}

}  // namespace lv
