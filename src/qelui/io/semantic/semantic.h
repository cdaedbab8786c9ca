// Semantic ops describing the current clip area to accessibility tools: its class,
// label, description, and selected and enabled states.
#ifndef PLOVIK_QELUI_IO_SEMANTIC_SEMANTIC_H_
#define PLOVIK_QELUI_IO_SEMANTIC_SEMANTIC_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "qelui/op/op.h"

namespace qelui::semantic {

struct ClassOp {
  int value = 0;
  // The class name; stops with "invalid ClassOp" for other values.
  std::string_view String() const;
  // Writes SemanticClass (225) with the low byte of the class.
  void Add(op::Ops& o) const;
  friend constexpr bool operator==(const ClassOp&, const ClassOp&) = default;
};

inline constexpr ClassOp kUnknown{0};
inline constexpr ClassOp kButton{1};
inline constexpr ClassOp kCheckBox{2};
inline constexpr ClassOp kEditor{3};
inline constexpr ClassOp kRadioButton{4};
inline constexpr ClassOp kSwitch{5};

// The area's label (SemanticLabel, 223, the text stored with the list).
struct LabelOp {
  std::string Label{};
  void Add(op::Ops& o) const;
};

// The area's description (SemanticDesc, 224).
struct DescriptionOp {
  std::string Description{};
  void Add(op::Ops& o) const;
};

// SemanticSelected (226): 1 for selected.
struct SelectedOp {
  bool Selected = false;
  void Add(op::Ops& o) const;
};

// SemanticEnabled (227): 1 for enabled; a disabled area stays disabled for the router.
struct EnabledOp {
  bool Enabled = false;
  void Add(op::Ops& o) const;
};

}  // namespace qelui::semantic

#endif  // PLOVIK_QELUI_IO_SEMANTIC_SEMANTIC_H_
