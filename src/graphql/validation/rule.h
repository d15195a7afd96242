// The shape of a validation rule: hooks called as the single walk enters and
// leaves nodes, for the node kinds the rule names at construction. An Enter
// hook that returns false skips that node's subtree (and its Leave) for this
// rule alone; the other rules and the type information still see it.
//
// Thread safety: a rule object belongs to one validation.
#ifndef ABSENSI_GRAPHQL_VALIDATION_RULE_H_
#define ABSENSI_GRAPHQL_VALIDATION_RULE_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <new>
#include <vector>

#include "graphql/language/ast.h"
#include "graphql/validation/validation_context.h"

namespace graphql::validation {

// A set of node kinds.
class KindSet {
 public:
  constexpr KindSet() = default;
  constexpr KindSet(std::initializer_list<language::Kind> kinds) {
    for (language::Kind kind : kinds) bits_ |= Bit(kind);
  }
  constexpr bool Has(language::Kind kind) const { return bits_ & Bit(kind); }
  constexpr bool empty() const { return bits_ == 0; }

 private:
  static constexpr uint64_t Bit(language::Kind kind) {
    return uint64_t{1} << static_cast<unsigned>(kind);
  }
  uint64_t bits_ = 0;
};

class Rule {
 public:
  Rule(ValidationContext& context, KindSet enter_kinds, KindSet leave_kinds)
      : context_(context),
        enter_kinds_(enter_kinds),
        leave_kinds_(leave_kinds) {}
  virtual ~Rule() = default;
  Rule(const Rule&) = delete;
  Rule& operator=(const Rule&) = delete;

  KindSet enter_kinds() const { return enter_kinds_; }
  KindSet leave_kinds() const { return leave_kinds_; }

  virtual bool Enter(const language::Node&) { return true; }
  virtual void Leave(const language::Node&) {}

 protected:
  ValidationContext& context_;

 private:
  KindSet enter_kinds_;
  KindSet leave_kinds_;
};

// Rules live in the validation's arena: deleting one only runs its
// destructor.
struct RuleDeleter {
  void operator()(Rule* rule) const { rule->~Rule(); }
};
using RulePtr = std::unique_ptr<Rule, RuleDeleter>;

template <typename T>
RulePtr MakeRule(ValidationContext& context) {
  void* memory = context.arena()->allocate(sizeof(T), alignof(T));
  return RulePtr(new (memory) T(context));
}

using RuleFactory = RulePtr (*)(ValidationContext&);

// The standard rules, in the order their errors are reported.
std::pmr::vector<RulePtr> MakeStandardRules(ValidationContext& context);

}  // namespace graphql::validation

#endif  // ABSENSI_GRAPHQL_VALIDATION_RULE_H_
