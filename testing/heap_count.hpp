#pragma once
// The heap that a test's own thread asks for, for the tests that bound what
// an operation costs. A program linked with this library has its operator
// new and delete replaced by counting ones; the counts stay exact under the
// sanitizers, which change what the process holds, not what it asks for.

#include <cstddef>
#include <functional>
#include <optional>

namespace zrk::testkit {

// The most that the calling thread held at once while fn ran, beyond what
// it held when fn started: what it allocated (through operator new) and
// nobody had given back yet. Other threads (a fake server's) are not counted.
std::size_t HeapPeakOf(const std::function<void()>& fn);

// The most that the whole process held at once through malloc while fn ran,
// beyond what it held when fn started: C libraries' blocks too, which
// HeapPeakOf does not see. None in a build without AddressSanitizer, whose
// allocator is what counts them.
std::optional<std::size_t> MallocPeakOf(const std::function<void()>& fn);

}  // namespace zrk::testkit
