#include "graphql/execution/execute.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>

#include "graphql/execution/coercion.h"
#include "util/json_writer.h"
#include "util/mutex.h"
#include "util/stack_trace.h"
#include "util/worker_pool.h"

namespace graphql::execution {
namespace {

using language::OperationType;

// As views, so that writing them measures nothing.
constexpr std::string_view kNull = "null", kTrue = "true", kFalse = "false";

constexpr char kNotNullMessage[] = "must not be null";
constexpr char kNullElementMessage[] =
    "the requested element is null which the schema does not allow";

struct CollectedField;
using CollectedFields = std::vector<CollectedField>;

// The fields a sub-selection collects on one object type.
struct SubSelection {
  const schema::Type* object_type = nullptr;
  CollectedFields fields;
};

// How a collected field is answered on the object type it was collected
// for.
enum class FieldKind : uint8_t {
  kTypename,  // by the executor itself
  kMeta,      // `__schema` or `__type`, behind the introspection switch
  kResolved,  // by its definition's resolver
  kUnknown,   // the type has no such field
};

// Fields of one object that share a response key, in first-seen order.
//
// What depends only on the schema, the document and the operation's
// variables is worked out once per operation and kept here, so that the
// thousand objects of a list cost one collection: the field's definition and
// resolver (settled with the set), its coerced arguments and the fields its
// sub-selection collects on each object type (on first use). The values of
// a field are completed by the one thread that runs its root field, so
// these need no lock.
struct CollectedField {
  std::string_view response_key;
  const language::Field* first;
  // Further nodes merged under the same key; rare, so kept out of line.
  std::unique_ptr<std::vector<const language::Field*>> more = {};

  FieldKind kind = FieldKind::kUnknown;
  const schema::Field* definition = nullptr;  // set for kMeta and kResolved
  const FieldResolver* resolver = nullptr;    // null: none is bound

  // What the field's values needed so far, made on first use: most fields
  // are leaves without arguments, and a set is collected for every object
  // of a one-object answer, so they carry no more than a pointer.
  struct Kept {
    // A failure is kept too, and recorded at every value of the field.
    std::optional<util::Result<ArgumentValues, ArgumentError>> arguments;
    // One per object type met so far: the first in place (its type null
    // until then), the few more below an abstract type after it.
    SubSelection sub_selection;
    std::vector<SubSelection> more_sub_selections;
  };
  std::unique_ptr<Kept> kept = {};
  Kept& kept_state() {
    if (kept == nullptr) kept = std::make_unique<Kept>();
    return *kept;
  }
  void AddMore(const language::Field* node) {
    if (more == nullptr)
      more = std::make_unique<std::vector<const language::Field*>>();
    more->push_back(node);
  }
};

// The state of collecting one object's fields: the fields by response key
// and the fragments already expanded. A few are found by a scan (a 64-bit
// filter of the keys seen spares most comparisons); past that, by ordered
// indexes, so that an object of many keys or fragments costs n log n
// whatever names a client chose.
class FieldCollector {
 public:
  CollectedFields& fields() { return fields_; }

  void Add(std::string_view key, const language::Field* field) {
    if (fields_.size() >= kScanLimit) [[unlikely]] {
      AddIndexed(key, field);
      return;
    }
    const uint64_t bit = KeyBit(key);
    if ((key_filter_ & bit) != 0) {
      for (CollectedField& existing : fields_) {
        if (existing.response_key == key) {
          existing.AddMore(field);
          return;
        }
      }
    }
    key_filter_ |= bit;
    fields_.push_back(CollectedField{.response_key = key, .first = field});
  }

  // False when the fragment was expanded for this object already.
  bool FirstVisit(std::string_view fragment) {
    if (fragment_index_ == nullptr) {
      if (std::find(fragments_.begin(), fragments_.end(), fragment) !=
          fragments_.end())
        return false;
      if (fragments_.size() < kScanLimit) {
        fragments_.push_back(fragment);
        return true;
      }
      fragment_index_ = std::make_unique<std::set<std::string_view>>(
          fragments_.begin(), fragments_.end());
    }
    return fragment_index_->insert(fragment).second;
  }

 private:
  static constexpr size_t kScanLimit = 16;

  [[gnu::noinline]] void AddIndexed(std::string_view key,
                                    const language::Field* field) {
    if (key_index_ == nullptr) {
      key_index_ = std::make_unique<std::map<std::string_view, size_t>>();
      for (size_t i = 0; i < fields_.size(); ++i)
        key_index_->emplace(fields_[i].response_key, i);
    }
    auto [it, added] = key_index_->emplace(key, fields_.size());
    if (added) {
      fields_.push_back(CollectedField{.response_key = key, .first = field});
    } else {
      fields_[it->second].AddMore(field);
    }
  }

  // The key must not be empty, as its first and last bytes are read. "id" gives 2*31 + 105 + 100*7
  // = 867, and 867 & 63 = 35, so bit 35. "name" and "node" agree in length, first and last letter
  // and so share a bit, which costs a search but merges nothing wrongly.
  static uint64_t KeyBit(std::string_view key) {
    size_t h = key.size() * 31 + static_cast<unsigned char>(key.front()) +
               static_cast<unsigned char>(key.back()) * 7;
    // The mask keeps the shift below 64; a wider shift of a 64-bit value is undefined.
    return uint64_t{1} << (h & 63);
  }

  CollectedFields fields_;
  uint64_t key_filter_ = 0;
  // The indexes, made only for an object of many keys or fragments.
  std::unique_ptr<std::map<std::string_view, size_t>> key_index_;
  std::vector<std::string_view> fragments_;
  std::unique_ptr<std::set<std::string_view>> fragment_index_;
};

// `"key":`. Response keys are GraphQL names, which never need escaping.
// A key of usual length is quoted in place and appended at once.
void AppendKey(std::string_view key, std::string* out) {
  char quoted[64];
  if (key.size() + 3 > sizeof quoted) {
    out->push_back('"');
    out->append(key);
    out->append("\":", 2);
    return;
  }
  quoted[0] = '"';
  std::memcpy(quoted + 1, key.data(), key.size());
  quoted[key.size() + 1] = '"';
  quoted[key.size() + 2] = ':';
  out->append(quoted, key.size() + 3);
}

// The static is built once, thread-safely, and outlives the calls, so fields without arguments on
// different threads can point to the same empty object.
const ArgumentValues& NoArguments() {
  static const ArgumentValues empty;
  return empty;
}

// Everything one operation shares between its fields and threads.
class Execution {
 public:
  Execution(const BoundSchema& executable, const OperationContext& op)
      : executable_(executable), schema_(executable.schema()), op_(op) {
    for (const language::Definition* definition : op.document->definitions()) {
      if (auto* fragment = definition->As<language::FragmentDefinition>())
        fragments_.emplace(fragment->name.value, fragment);
    }
  }

  ExecutionResult Run();

 private:
  // Collection, as GraphQL's CollectFields: fragments expanded once per
  // object, @skip/@include honoured, @defer executed inline.
  void CollectFields(const schema::Type* object_type,
                     const language::SelectionSet* selection_set,
                     FieldCollector* collector) const;
  bool ShouldInclude(language::List<language::Directive> directives) const;
  bool DirectiveCondition(const language::Directive& directive) const;
  bool FragmentApplies(const language::NamedType* condition,
                       const schema::Type* object_type) const;
  // The fields of `selection_sets` on `object_type`, each settled: its kind,
  // definition and resolver.
  CollectedFields CollectSettled(
      const schema::Type* object_type,
      std::span<const language::SelectionSet* const> selection_sets) const;

  // Writes `{...}` for `source`; false when a non-null field came back null
  // (the caller discards what was written).
  bool WriteObject(const schema::Type* object_type, const void* source,
                   CollectedFields& fields, const ResponsePath* path,
                   std::string* out);
  bool WriteSubSelection(const schema::Type* object_type, const void* source,
                         CollectedField& field, const ResponsePath* path,
                         std::string* out);
  // One field of one object while it executes.
  struct FieldSite {
    const schema::Type* object_type;
    const void* source;
    CollectedField* field;
    const schema::Field* definition;  // null: the type has no such field
    const ResponsePath* path;
    bool is_meta;  // `__schema` or `__type`
  };
  // Why a field has no value: an error for the client at the field (or at
  // one of its arguments), or a fault for the recover function.
  struct FieldFailure {
    std::string message;
    std::string argument;  // not empty: the error is at this argument
    bool fault = false;
  };

  // Writes the field's value; false when it is null in a non-null position.
  // Records the field's failure, and contains every fault raised below it.
  bool ExecuteField(const schema::Type* object_type, const void* source,
                    CollectedField& field, const ResponsePath* parent,
                    std::string* out);
  // The steps of ExecuteField below are forced inline into it: a field then
  // costs one frame, as it did in one function, where separate calls cost
  // about a tenth more per field.
  //
  // What the resolver is called with, once the meta-field gate and the
  // arguments let the call through.
  struct FieldCall {
    const FieldResolver* resolver;
    const ArgumentValues* arguments;
  };
  [[gnu::always_inline]] util::Result<FieldCall, FieldFailure> PrepareCall(
      const FieldSite& site);
  // The resolver's answer; an error that came from reading an argument
  // names it in `failed_argument`.
  [[gnu::always_inline]] util::Result<Resolved> CallResolver(
      const FieldSite& site, const FieldCall& call,
      std::string* failed_argument);
  // The coerced arguments, kept in the field from its first value on.
  [[gnu::always_inline]] util::Result<const ArgumentValues*, FieldFailure>
  CoerceFieldArguments(const FieldSite& site) const;
  // Writes the resolved value after `mark`; false when it is null in a
  // non-null position (a meta-field is null instead).
  [[gnu::always_inline]] bool CompleteField(const FieldSite& site,
                                            const Resolved& value, size_t mark,
                                            std::string* out);
  // What a failed field writes: null, or false when its type forbids null.
  // The meta-fields never count as nulls in a non-null field, so a failed
  // `__schema` leaves the rest of the answer standing.
  [[gnu::always_inline]] bool WriteFailedField(const FieldSite& site,
                                               std::string* out) const;
  void RecordFailure(const FieldSite& site, FieldFailure failure);
  bool Complete(const schema::Type* type, const Resolved& value,
                CollectedField& field, const ResponsePath* path,
                std::string* out);
  bool CompleteNonNullValue(const schema::Type* type, const Resolved& value,
                            CollectedField& field, const ResponsePath* path,
                            std::string* out);
  void Record(GraphQLError error) {
    util::MutexLock lock(errors_mutex_);
    errors_.push_back(std::move(error));
  }
  void RecordAt(std::string message, const ResponsePath* path) {
    GraphQLError error;
    error.message = std::move(message);
    error.path = path->ToSegments();
    Record(std::move(error));
  }
  // Unless that path already has an error.
  void RecordNullAt(const char* message, const ResponsePath* path) {
    std::vector<PathSegment> segments = path->ToSegments();
    util::MutexLock lock(errors_mutex_);
    for (const GraphQLError& e : errors_)
      if (e.path == segments) return;
    GraphQLError error;
    error.message = message;
    error.path = std::move(segments);
    errors_.push_back(std::move(error));
  }
  void RecordFault(const ResponsePath* path, std::string what,
                   std::string stack_trace) {
    Fault fault{std::move(what), std::move(stack_trace)};
    GraphQLError error;
    if (op_.recover != nullptr && *op_.recover) {
      try {
        error = (*op_.recover)(fault);
      } catch (...) {
        error = GraphQLError{};
      }
    }
    error.kind = ErrorKind::kFault;
    error.path = path->ToSegments();
    Record(std::move(error));
  }

  // Like Schema::FindField; a scan of the few fields of a record beats
  // hashing the name.
  const schema::Field* FindField(const schema::Type* type,
                                 std::string_view name) const {
    // Names starting with two underscores skip the scan and go to the schema's own lookup,
    // whatever the size of the type.
    if (name.size() < 2 || name[0] != '_' || name[1] != '_') {
      if (type->fields.size() <= 24) {
        for (const schema::Field& f : type->fields)
          if (f.name.size() == name.size() &&
              std::memcmp(f.name.data(), name.data(), name.size()) == 0)
            return &f;
        return nullptr;
      }
    }
    return schema_.FindField(type, name);
  }

  ExecutionResult RunSerially(const schema::Type* root,
                              CollectedFields& fields);
  ExecutionResult RunQuery(const schema::Type* root);
  ExecutionResult RunMutation(const schema::Type* root);

  const BoundSchema& executable_;
  const schema::Schema& schema_;
  const OperationContext& op_;
  std::unordered_map<std::string_view, const language::FragmentDefinition*>
      fragments_;
  // How many collected fields the sub-selections keep. Past the bound, a
  // sub-selection is collected for each object again and dropped after it,
  // so that a document whose fragments multiply its fields holds no more
  // than that while it runs. Added to from every root field's thread.
  static constexpr size_t kMaxKeptFields = 1 << 14;
  std::atomic<size_t> kept_fields_{0};
  util::Mutex errors_mutex_;
  // Root fields and list items may fail on several threads at once.
  std::vector<GraphQLError> errors_ GUARDED_BY(errors_mutex_);
};

// Gives the value of the `if` argument, from a literal or a variable. A missing argument, an unset
// variable or a value that is not boolean counts as false, so such a `@skip` keeps the selection
// while such an `@include` drops it.
bool Execution::DirectiveCondition(const language::Directive& directive) const {
  for (const language::Argument* argument : directive.arguments) {
    if (argument->name.value != "if") continue;
    if (auto* b = argument->value->As<language::BooleanValue>())
      return b->value;
    if (auto* v = argument->value->As<language::Variable>()) {
      const Value* value =
          op_.variables ? op_.variables->Find(v->name.value) : nullptr;
      return value != nullptr && value->kind() == Value::Kind::kBoolean &&
             value->boolean();
    }
  }
  return false;
}

// One excluding directive is enough: with `@skip(if: false) @include(if: false)` the first lets
// the selection pass and the second drops it. Other directives, `@defer` among them, have no
// effect here.
bool Execution::ShouldInclude(
    language::List<language::Directive> directives) const {
  for (const language::Directive* directive : directives) {
    if (directive->name.value == "skip" && DirectiveCondition(*directive))
      return false;
    if (directive->name.value == "include" && !DirectiveCondition(*directive))
      return false;
  }
  return true;
}

// A fragment without a type condition applies to any object. One that names an unknown type
// applies to none, and an interface or union condition applies when the object type is among its
// subtypes.
bool Execution::FragmentApplies(const language::NamedType* condition,
                                const schema::Type* object_type) const {
  if (condition == nullptr) return true;
  const schema::Type* type = schema_.FindType(condition->name.value);
  if (type == nullptr) return false;
  if (type == object_type) return true;
  return type->IsAbstract() && schema_.IsSubType(type, object_type);
}

void Execution::CollectFields(const schema::Type* object_type,
                              const language::SelectionSet* selection_set,
                              FieldCollector* collector) const {
  if (selection_set == nullptr) return;
  // Fragments spread fragments without bound, so the selection sets left
  // to finish are a stack of their own rather than the thread's; the set
  // being walked stays in locals, and most selections nest a fragment or
  // two, which stay in the inline frames.
  using Cursor = language::List<language::Selection>::iterator;
  struct Open {
    Cursor next, end;
  };
  constexpr size_t kInline = 8;
  std::array<Open, kInline> inline_open;
  std::vector<Open> more_open;
  size_t depth = 0;
  Cursor next = selection_set->selections.begin();
  Cursor end = selection_set->selections.end();
  for (;;) {
    if (next == end) {
      if (depth == 0) return;
      --depth;
      const Open& outer =
          depth < kInline ? inline_open[depth] : more_open.back();
      next = outer.next;
      end = outer.end;
      if (depth >= kInline) more_open.pop_back();
      continue;
    }
    const language::Selection* selection = *next++;
    if (auto* field = selection->As<language::Field>()) {
      if (!field->directives.empty() && !ShouldInclude(field->directives))
        continue;
      collector->Add(field->response_key(), field);
      continue;
    }
    const language::SelectionSet* inner = nullptr;
    if (auto* inline_fragment = selection->As<language::InlineFragment>()) {
      if (!ShouldInclude(inline_fragment->directives) ||
          !FragmentApplies(inline_fragment->type_condition, object_type))
        continue;
      inner = inline_fragment->selection_set;
    } else if (auto* spread = selection->As<language::FragmentSpread>()) {
      if (!ShouldInclude(spread->directives)) continue;
      if (!collector->FirstVisit(spread->name.value)) continue;
      auto it = fragments_.find(spread->name.value);
      if (it == fragments_.end() ||
          !FragmentApplies(it->second->type_condition, object_type))
        continue;
      inner = it->second->selection_set;
    }
    if (inner == nullptr) continue;
    // The rest of this set waits while the fragment's is walked.
    if (depth < kInline) {
      inline_open[depth] = Open{next, end};
    } else {
      more_open.push_back(Open{next, end});
    }
    ++depth;
    next = inner->selections.begin();
    end = inner->selections.end();
  }
}

CollectedFields Execution::CollectSettled(
    const schema::Type* object_type,
    std::span<const language::SelectionSet* const> selection_sets) const {
  FieldCollector collector;
  if (selection_sets.size() == 1 && selection_sets[0] != nullptr)
    collector.fields().reserve(selection_sets[0]->selections.size());
  for (const language::SelectionSet* selection_set : selection_sets)
    CollectFields(object_type, selection_set, &collector);
  CollectedFields fields = std::move(collector.fields());
  for (CollectedField& field : fields) {
    std::string_view name = field.first->name.value;
    if (name == "__typename") {
      field.kind = FieldKind::kTypename;
      continue;
    }
    field.definition = FindField(object_type, name);
    if (field.definition == nullptr) continue;  // kUnknown
    field.kind = field.definition == &schema_.schema_meta_field() ||
                         field.definition == &schema_.type_meta_field()
                     ? FieldKind::kMeta
                     : FieldKind::kResolved;
    field.resolver = executable_.Find(field.definition);
  }
  return fields;
}

bool Execution::WriteObject(const schema::Type* object_type, const void* source,
                            CollectedFields& fields, const ResponsePath* path,
                            std::string* out) {
  out->push_back('{');
  for (CollectedField& field : fields) {
    if (&field != fields.data()) out->push_back(',');
    AppendKey(field.response_key, out);
    // Every field runs even after a sibling failed, as a sibling may have
    // effects; the object is null all the same.
    if (!ExecuteField(object_type, source, field, path, out)) {
      for (CollectedField* rest = &field + 1;
           rest != fields.data() + fields.size(); ++rest) {
        std::string discarded;
        ExecuteField(object_type, source, *rest, path, &discarded);
      }
      return false;
    }
  }
  out->push_back('}');
  return true;
}

bool Execution::WriteSubSelection(const schema::Type* object_type,
                                  const void* source, CollectedField& field,
                                  const ResponsePath* path, std::string* out) {
  if (CollectedField::Kept* state = field.kept.get()) {
    if (state->sub_selection.object_type == object_type)
      return WriteObject(object_type, source, state->sub_selection.fields, path,
                         out);
    for (SubSelection& kept : state->more_sub_selections) {
      if (kept.object_type == object_type)
        return WriteObject(object_type, source, kept.fields, path, out);
    }
  }
  CollectedFields fields;
  if (field.more == nullptr) {
    fields = CollectSettled(object_type, {&field.first->selection_set, 1});
  } else {
    std::vector<const language::SelectionSet*> sets{field.first->selection_set};
    for (const language::Field* node : *field.more)
      sets.push_back(node->selection_set);
    fields = CollectSettled(object_type, sets);
  }
  const size_t kept_before =
      kept_fields_.fetch_add(fields.size(), std::memory_order_relaxed);
  if (kept_before + fields.size() > kMaxKeptFields)
    return WriteObject(object_type, source, fields, path, out);
  // Nothing below the object adds to this field's sub-selections (the
  // fields below are others), so the element stays put while it is written.
  CollectedField::Kept& state = field.kept_state();
  SubSelection* kept = &state.sub_selection;
  if (kept->object_type != nullptr)
    kept = &state.more_sub_selections.emplace_back();
  *kept = SubSelection{object_type, std::move(fields)};
  return WriteObject(object_type, source, kept->fields, path, out);
}

void AppendFloat(double value, std::string* out) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value))
    throw std::runtime_error("Float cannot represent non numeric value");
  // The shortest text that reads back as the same double takes at most 24 characters, as in
  // -2.2250738585072014e-308, so 64 leave room to spare.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out->append(buf, end);
}

bool Execution::CompleteNonNullValue(const schema::Type* type,
                                     const Resolved& value,
                                     CollectedField& field,
                                     const ResponsePath* path,
                                     std::string* out) {
  // `type` is nullable here and `value` is neither null nor nothing.
  if (type->IsList()) {
    if (value.kind() != Resolved::Kind::kList)
      throw std::runtime_error("list field resolved to a non-list value");
    // Elements are written inline on this thread: the writers below a list
    // only read records already in memory, so threads would cost more than
    // they save.
    // Every element is written even after one came back null, so that
    // each records its own errors; the list is null all the same.
    out->push_back('[');
    bool ok = true;
    std::string discarded;
    auto write_item = [&](size_t i, const Resolved& item) {
      std::string* target = ok ? out : &discarded;
      if (i > 0) target->push_back(',');
      ResponsePath item_path{path, {}, static_cast<int64_t>(i)};
      if (!Complete(type->of_type, item, field, &item_path, target)) ok = false;
    };
    if (value.is_sequence()) {
      for (size_t i = 0; i < value.sequence_size(); ++i)
        write_item(i, value.MakeItem(i));
    } else {
      const std::vector<Resolved>& items = value.items();
      for (size_t i = 0; i < items.size(); ++i) write_item(i, items[i]);
    }
    out->push_back(']');
    return ok;
  }
  if (type->IsLeaf()) {
    switch (value.kind()) {
      case Resolved::Kind::kString:
        util::AppendJsonString(out, value.text());
        return true;
      case Resolved::Kind::kInt: {
        util::JsonWriter(out).Int(value.integer());
        return true;
      }
      case Resolved::Kind::kFloat:
        AppendFloat(value.floating(), out);
        return true;
      case Resolved::Kind::kBoolean:
        out->append(value.boolean() ? kTrue : kFalse);
        return true;
      default:
        throw std::runtime_error("field of type " + type->name +
                                 " resolved to a composite value");
    }
  }
  if (value.kind() != Resolved::Kind::kObject)
    throw std::runtime_error("field of type " + type->name +
                             " resolved to a non-object value");
  const schema::Type* object_type = value.object_type();
  if (object_type == nullptr) {
    if (type->kind != schema::TypeKind::kObject)
      throw std::runtime_error("value of abstract type " + type->name +
                               " resolved without its object type");
    object_type = type;
  }
  return WriteSubSelection(object_type, value.object(), field, path, out);
}

bool Execution::Complete(const schema::Type* type, const Resolved& value,
                         CollectedField& field, const ResponsePath* path,
                         std::string* out) {
  if (type->IsNonNull()) {
    const schema::Type* inner = type->of_type;
    if (value.is_null_or_nothing()) {
      const bool element_like = inner->IsList() || inner->IsComposite();
      RecordNullAt(value.kind() == Resolved::Kind::kNull && element_like
                       ? kNullElementMessage
                       : kNotNullMessage,
                   path);
      return false;
    }
    return CompleteNonNullValue(inner, value, field, path, out);
  }
  if (value.is_null_or_nothing()) {
    out->append(kNull);
    return true;
  }
  const size_t mark = out->size();
  if (!CompleteNonNullValue(type, value, field, path, out)) {
    out->resize(mark);
    out->append(kNull);
  }
  return true;
}

bool Execution::ExecuteField(const schema::Type* object_type,
                             const void* source, CollectedField& field,
                             const ResponsePath* parent, std::string* out) {
  ResponsePath path{parent, field.response_key, -1};
  if (field.kind == FieldKind::kTypename) {
    util::AppendJsonString(out, object_type->name);
    return true;
  }
  const FieldSite site{object_type, source,
                       &field,      field.definition,
                       &path,       field.kind == FieldKind::kMeta};
  const size_t mark = out->size();
  try {
    auto call = PrepareCall(site);
    if (!call.ok()) {
      RecordFailure(site, std::move(call).error());
      return WriteFailedField(site, out);
    }
    std::string failed_argument;
    util::Result<Resolved> resolved =
        CallResolver(site, *call, &failed_argument);
    if (resolved.ok()) return CompleteField(site, *resolved, mark, out);
    RecordFailure(site, FieldFailure{std::move(resolved).error().message,
                                     std::move(failed_argument), false});
  } catch (const std::exception& e) {
    out->resize(mark);
    RecordFault(&path, e.what(), util::CurrentStackTrace());
  } catch (...) {
    out->resize(mark);
    RecordFault(&path, "unknown fault", util::CurrentStackTrace());
  }
  return WriteFailedField(site, out);
}

inline util::Result<Execution::FieldCall, Execution::FieldFailure>
Execution::PrepareCall(const FieldSite& site) {
  if (site.definition == nullptr) {
    return FieldFailure{
        "unknown field \"" + std::string(site.field->first->name.value) + "\"",
        {},
        true};
  }
  auto arguments = CoerceFieldArguments(site);
  if (!arguments.ok()) return std::move(arguments).error();
  if (site.is_meta && !op_.introspection_enabled) {
    return FieldFailure{"introspection disabled", {}, false};
  }
  const FieldResolver* resolver = site.field->resolver;
  if (resolver == nullptr) {
    return FieldFailure{"no resolver for " + site.object_type->name + "." +
                            site.definition->name,
                        {},
                        true};
  }
  return FieldCall{resolver, *arguments};
}

inline util::Result<Resolved> Execution::CallResolver(
    const FieldSite& site, const FieldCall& call,
    std::string* failed_argument) {
  ResolveParams params;
  params.source = site.source;
  params.arguments = call.arguments;
  params.parent_type = site.object_type;
  params.field = site.definition;
  params.node = site.field->first;
  params.path = site.path;
  params.operation = &op_;
  params.schema = &schema_;
  // An output slot: the resolver may leave an argument's name here, and ExecuteField then reports
  // the error at that argument instead of at the field.
  params.failed_argument = failed_argument;
  return (*call.resolver)(params);
}

inline util::Result<const ArgumentValues*, Execution::FieldFailure>
Execution::CoerceFieldArguments(const FieldSite& site) const {
  if (site.definition->arguments.empty()) return &NoArguments();
  CollectedField& field = *site.field;
  CollectedField::Kept& state = field.kept_state();
  if (!state.arguments.has_value()) {
    state.arguments.emplace(CoerceArgumentValues(
        *site.definition, field.first->arguments, op_.variables));
  }
  if (!state.arguments->ok()) {
    const ArgumentError& error = state.arguments->error();
    return FieldFailure{error.message, error.argument_name, false};
  }
  return &state.arguments->value();
}

inline bool Execution::CompleteField(const FieldSite& site,
                                     const Resolved& value, size_t mark,
                                     std::string* out) {
  if (site.is_meta && value.is_null_or_nothing()) {
    // An unknown `__type` name is null without an error.
    out->append(kNull);
    return true;
  }
  if (Complete(site.definition->type, value, *site.field, site.path, out)) {
    return true;
  }
  if (!site.is_meta) return false;
  out->resize(mark);
  out->append(kNull);
  return true;
}

inline bool Execution::WriteFailedField(const FieldSite& site,
                                        std::string* out) const {
  if (site.definition != nullptr && !site.is_meta &&
      site.definition->type->IsNonNull()) {
    return false;
  }
  out->append(kNull);
  return true;
}

void Execution::RecordFailure(const FieldSite& site, FieldFailure failure) {
  if (failure.fault) {
    RecordFault(site.path, std::move(failure.message),
                util::CurrentStackTrace());
  } else if (failure.argument.empty()) {
    RecordAt(std::move(failure.message), site.path);
  } else {
    // The argument name becomes one more path entry below the field: a bad `id` on `user` is
    // reported at ["user","id"]. The temporary node is enough, as RecordAt copies the segments.
    ResponsePath argument_path{site.path, failure.argument, -1};
    RecordAt(std::move(failure.message), &argument_path);
  }
}

ExecutionResult Execution::RunQuery(const schema::Type* root) {
  CollectedFields fields =
      CollectSettled(root, {&op_.operation->selection_set, 1});

  size_t resolver_backed = 0;
  for (const CollectedField& f : fields)
    if (f.first->name.value.substr(0, 2) != "__") ++resolver_backed;
  if (resolver_backed <= 1 || op_.pool == nullptr)
    return RunSerially(root, fields);

  struct Slot {
    std::string json;
    bool ok = false;
  };
  std::vector<Slot> slots(fields.size());
  std::vector<size_t> delayed;
  // Meta-fields answer at once; resolver-backed fields are delayed and run
  // in parallel below.
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string_view name = fields[i].first->name.value;
    if (name.substr(0, 2) == "__") {
      slots[i].ok =
          ExecuteField(root, nullptr, fields[i], nullptr, &slots[i].json);
    } else {
      delayed.push_back(i);
    }
  }
  auto run = [this, root, &fields, &slots](size_t i) {
    try {
      slots[i].ok =
          ExecuteField(root, nullptr, fields[i], nullptr, &slots[i].json);
    } catch (...) {
      // ExecuteField contains faults itself; this guards its own failures
      // (out of memory while recording) so that the thread never throws.
      slots[i].ok = false;
      try {
        ResponsePath path{nullptr, fields[i].response_key, -1};
        RecordFault(&path, "fault while executing a root field", "");
      } catch (...) {
      }
    }
  };
  if (delayed.size() == 1) {
    run(delayed[0]);
  } else if (delayed.size() > 1) {
    util::TaskGroup group(op_.pool);
    for (size_t d = 1; d < delayed.size(); ++d) {
      size_t i = delayed[d];
      group.Run([&run, i] { run(i); });
    }
    run(delayed[0]);
    group.Wait();
  }

  ExecutionResult result;
  bool ok = true;
  for (const Slot& slot : slots) ok = ok && slot.ok;
  if (ok) {
    size_t size = 2;
    for (size_t i = 0; i < fields.size(); ++i)
      size += fields[i].response_key.size() + slots[i].json.size() + 4;
    result.data.clear();
    result.data.reserve(size);
    result.data.push_back('{');
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) result.data.push_back(',');
      AppendKey(fields[i].response_key, &result.data);
      result.data.append(slots[i].json);
    }
    result.data.push_back('}');
  }
  return result;
}

ExecutionResult Execution::RunMutation(const schema::Type* root) {
  CollectedFields fields =
      CollectSettled(root, {&op_.operation->selection_set, 1});
  return RunSerially(root, fields);
}

// One field after another in document order, into one buffer; a failed
// field does not stop the ones after it. Mutations always run so; a query
// does when there is nothing to run in parallel.
ExecutionResult Execution::RunSerially(const schema::Type* root,
                                       CollectedFields& fields) {
  ExecutionResult result;
  std::string data;
  data.reserve(512);
  data.push_back('{');
  bool ok = true;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) data.push_back(',');
    AppendKey(fields[i].response_key, &data);
    if (!ExecuteField(root, nullptr, fields[i], nullptr, &data)) ok = false;
  }
  data.push_back('}');
  if (ok) result.data = std::move(data);
  return result;
}

ExecutionResult Execution::Run() {
  ExecutionResult result;
  const schema::Type* root = nullptr;
  switch (op_.operation->operation) {
    case OperationType::kQuery:
      root = schema_.query_type();
      if (root != nullptr) result = RunQuery(root);
      break;
    case OperationType::kMutation:
      root = schema_.mutation_type();
      if (root != nullptr) result = RunMutation(root);
      break;
    case OperationType::kSubscription:
      break;
  }
  if (root == nullptr) {
    GraphQLError error;
    error.message = "unsupported GraphQL operation";
    result.data = "null";
    result.errors.push_back(std::move(error));
    return result;
  }
  util::MutexLock lock(errors_mutex_);
  result.errors = std::move(errors_);
  return result;
}

}  // namespace

ExecutionResult Execute(const BoundSchema& schema,
                        const OperationContext& operation) {
  Execution execution(schema, operation);
  return execution.Run();
}

// The message is written even when empty, so each later member can put its comma first without
// checking what came before.
void WriteError(const GraphQLError& error, std::string* out) {
  util::JsonWriter w(out);
  w.BeginObject();
  w.Key("message");
  w.String(error.message);
  if (!error.path.empty()) {
    w.Comma();
    w.Key("path");
    w.BeginArray();
    for (size_t i = 0; i < error.path.size(); ++i) {
      if (i > 0) w.Comma();
      // A path mixes object keys and list indexes; keys become JSON strings and indexes numbers,
      // as in ["users",0,"name"].
      if (const std::string* key = std::get_if<std::string>(&error.path[i])) {
        w.String(*key);
      } else {
        w.Int(std::get<int64_t>(error.path[i]));
      }
    }
    w.EndArray();
  }
  if (!error.locations.empty()) {
    w.Comma();
    w.Key("locations");
    w.BeginArray();
    for (size_t i = 0; i < error.locations.size(); ++i) {
      if (i > 0) w.Comma();
      const language::SourceLocation& loc = error.locations[i];
      w.BeginObject();
      bool first = true;
      if (loc.line != 0) {
        w.Key("line");
        w.Int(loc.line);
        first = false;
      }
      if (loc.column != 0) {
        if (!first) w.Comma();
        w.Key("column");
        w.Int(loc.column);
      }
      w.EndObject();
    }
    w.EndArray();
  }
  if (!error.code.empty()) {
    w.Comma();
    w.Key("extensions");
    w.BeginObject();
    w.Key("code");
    w.String(error.code);
    w.EndObject();
  }
  w.EndObject();
}

void WriteErrors(std::span<const GraphQLError> errors, std::string* out) {
  out->push_back('[');
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out->push_back(',');
    WriteError(errors[i], out);
  }
  out->push_back(']');
}

void WriteResponse(std::span<const GraphQLError> errors, std::string_view data,
                   std::string* out) {
  // A rough reserve of 64 bytes per error to limit regrowth; longer errors still fit, as the
  // string grows when needed.
  out->reserve(out->size() + data.size() + 16 + errors.size() * 64);
  out->push_back('{');
  if (!errors.empty()) {
    out->append("\"errors\":");
    WriteErrors(errors, out);
    out->push_back(',');
  }
  out->append("\"data\":");
  // Empty data would leave nothing after the colon and break the JSON, so null takes its place.
  // Other text is copied unchecked and must already be valid JSON.
  out->append(data.empty() ? std::string_view("null") : data);
  out->push_back('}');
}

}  // namespace graphql::execution
