// Test helpers: a list played to its end as plain values, for asserting encodings.
#ifndef PLOVIK_QELUI_INTERNAL_OPS_TESTING_DECODE_H_
#define PLOVIK_QELUI_INTERNAL_OPS_TESTING_DECODE_H_

#include <cstdint>
#include <vector>

#include "qelui/internal/ops/ops.h"

namespace qelui::ops::testing {

struct PlayedOp {
  ops::Key Key{};
  std::vector<uint8_t> Data{};
  std::vector<Ref> Refs{};
  OpType type() const { return static_cast<OpType>(Data.at(0)); }
};

// Every op of `o` in playing order.
inline std::vector<PlayedOp> Play(const Ops& o) {
  std::vector<PlayedOp> out;
  Reader r;
  r.Reset(&o);
  while (auto e = r.Decode()) {
    out.push_back({e->Key, {e->Data.begin(), e->Data.end()}, {e->Refs.begin(), e->Refs.end()}});
  }
  return out;
}

// The op codes of `o` in playing order.
inline std::vector<OpType> Types(const Ops& o) {
  std::vector<OpType> out;
  for (const PlayedOp& p : Play(o))
    out.push_back(p.type());
  return out;
}

// The raw bytes written to `o`, in writing order (not played).
inline std::vector<uint8_t> Bytes(const Ops& o) {
  return {o.data().begin(), o.data().end()};
}

}  // namespace qelui::ops::testing

#endif  // PLOVIK_QELUI_INTERNAL_OPS_TESTING_DECODE_H_
