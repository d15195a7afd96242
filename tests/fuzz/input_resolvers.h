// A resolver root for the fuzz targets that answers from the input bytes
// instead of the database, so that execution sees every kind of answer: a
// record (its texts taken from the answer bytes and from the arguments as
// received), an absent record, an error, a list with absent members, and a
// fault.
//
// Each call's answer depends only on the answer bytes and on the call
// itself (operation and arguments), never on the order in which parallel
// root fields happen to run, so that an input always runs the same way.
//
// Thread safety: immutable; calls from any number of threads at once.
#ifndef ABSENSI_TESTS_FUZZ_INPUT_RESOLVERS_H_
#define ABSENSI_TESTS_FUZZ_INPUT_RESOLVERS_H_

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "graph/generated/resolvers.h"
#include "graph/model/models.h"
#include "util/result.h"

namespace fuzz {

// Turns the arguments of a GraphQL call into a repeatable made-up reply. A resolver object holds a
// view of the answer bytes; a call joins the operation name and its arguments into one string,
// whose hash picks the bytes that decide the outcome, the texts and the length of a list. Most
// operations build their record first and let one shared step choose between it, an empty result,
// an error and an exception; the list operation makes that choice itself and then picks again for
// each member. Nothing is written during a call, so the one order to keep is to set the bytes
// before asking for a resolver.
class InputResolvers : public graph::generated::ResolverRoot {
 public:
  // `answers` must outlive every call.
  explicit InputResolvers(std::string_view answers = {}) : answers_(answers) {}

  // Between operations only.
  void set_answers(std::string_view answers) { answers_ = answers; }

  // The new object copies the view as it stands now, so a later set_answers does not reach
  // resolvers already handed out.
  std::unique_ptr<graph::generated::MutationResolver> Mutation()
      const override {
    return std::make_unique<Calls>(answers_);
  }
  std::unique_ptr<graph::generated::QueryResolver> Query() const override {
    return std::make_unique<Calls>(answers_);
  }

 private:
  // What one call answers, picked from the answer bytes by the call's hash.
  class Answer {
   public:
    // The first three kinds are ordinary return values, absence being a success with an empty
    // optional; kFault leaves the resolver as an exception.
    enum class Kind { kRecord, kAbsent, kError, kFault };

    // Keeps the hash, not the call text, so `call` may be a temporary; `answers` is kept as a
    // view.
    Answer(std::string_view answers, std::string_view call)
        : answers_(answers), hash_(std::hash<std::string_view>()(call)) {}

    // Five of the eight remainders give a record, so that most calls get past the resolver and
    // have their fields read. A byte of 102 leaves 6, a record; 105 leaves 1, an error.
    Kind kind() const {
      switch (Byte(0) % 8) {
        case 0:
          return Kind::kAbsent;
        case 1:
          return Kind::kError;
        case 2:
          return Kind::kFault;
        default:
          return Kind::kRecord;
      }
    }
    // Whether the optional text `i` is present.
    bool Has(size_t i) const { return Byte(i + 1) % 4 != 0; }
    // A text of up to 16 answer bytes. Texts reach the client as the
    // database hands them over, always UTF-8, so other bytes are dropped.
    std::string Text(size_t i) const {
      if (answers_.empty()) return "";
      // Texts with neighbouring indexes start 7 bytes apart, wrapping round. With 20 answer bytes
      // and a hash that leaves 5, texts 0, 1, 2 and 3 start at 5, 12, 19 and 6. The remainder
      // keeps the start inside the bytes, as substr requires.
      const size_t start = (hash_ + i * 7) % answers_.size();
      // The length, 0 to 16, is cut at the end of the answer bytes rather than wrapped: a text
      // starting at 19 of 20 has one byte at most.
      std::string_view piece = answers_.substr(start, Byte(i + 2) % 17);
      std::string text(piece);
      // Shortens from the end until the rest is valid, so a character cut in half goes, but an
      // invalid byte takes all that follows it along: "ab", 0xFF, "c" becomes "ab", and a bad
      // first byte leaves an empty text. At most 16 rounds.
      while (!text.empty() &&
             !simdjson::validate_utf8(text.data(), text.size())) {
        text.pop_back();
      }
      return text;
    }
    // A present text may still be empty, so fields see null, "" and filled values.
    std::optional<std::string> Optional(size_t i) const {
      return Has(i) ? std::optional<std::string>(Text(i)) : std::nullopt;
    }
    // List length, 0 to 4; without answer bytes it is 3.
    size_t Count() const { return Byte(3) % 5; }

   private:
    unsigned char Byte(size_t i) const {
      // With no answer bytes this also avoids a remainder by zero. The 3 makes a record (3 % 8)
      // with its optional texts present (3 % 4), though empty.
      if (answers_.empty()) return 3;
      // The cast keeps values at 0 to 255. A negative char would give a negative remainder, which
      // turns into a huge size_t as a length or count.
      return static_cast<unsigned char>(
          answers_[(hash_ + i * 13) % answers_.size()]);
    }

    std::string_view answers_;
    size_t hash_;
  };

  // Expects an answer of kind kError or kFault; any other kind would come back as an error too. A
  // fault throws, so it passes straight through the calling resolver.
  static util::Error Failure(const Answer& answer) {
    if (answer.kind() == Answer::Kind::kFault) {
      throw std::runtime_error("fault " + answer.Text(0));
    }
    return util::MakeError("failed " + answer.Text(1));
  }

  // `argument` goes into Name untouched, without the UTF-8 trimming that the other texts get. Each
  // other field has its own index, so that fields draw on different places in the answer bytes.
  static graph::model::Staff MakeStaff(const Answer& a,
                                       const std::string& argument) {
    return {.StaffID = a.Text(0),
            .Nip = a.Text(1),
            .Name = argument,
            .Email = a.Text(2),
            .PhoneNumber = a.Optional(3),
            .CompanyID = a.Text(4),
            .CompanyName = a.Optional(5),
            .IsActive = a.Optional(6),
            .IsLogin = a.Optional(7),
            .Token = a.Optional(8),
            .Expired = a.Optional(9),
            .IDGoogleSignIn = a.Text(10),
            .DisplayNameGoogleSignIn = a.Optional(11),
            .CreatedAt = a.Optional(12),
            .LastUpdatedAt = a.Optional(13)};
  }

  // The record is already built when the kind is looked at, and is dropped unless the kind is
  // kRecord. All operations but the list one end here.
  template <typename Record>
  static util::Result<std::optional<Record>> Respond(const Answer& answer,
                                                     Record record) {
    switch (answer.kind()) {
      case Answer::Kind::kAbsent:
        return std::optional<Record>();
      case Answer::Kind::kError:
      case Answer::Kind::kFault:
        return Failure(answer);
      case Answer::Kind::kRecord:
        break;
    }
    return std::optional<Record>(std::move(record));
  }

  // One class serves both roots, since an answer depends on the call's text and not on the root it
  // came through.
  class Calls : public graph::generated::QueryResolver,
                public graph::generated::MutationResolver {
   public:
    explicit Calls(std::string_view answers) : answers_(answers) {}

    util::Result<std::optional<graph::model::Staff>> SearchStaffByEmail(
        const graph::generated::RequestContext&,
        const std::string& email) override {
      const Answer answer(answers_, "SearchStaffByEmail " + email);
      return Respond(answer, MakeStaff(answer, email));
    }
    util::Result<std::optional<graph::model::Staff>> StaffGetByStaffID(
        const graph::generated::RequestContext&,
        const std::string& staff_id) override {
      // The operation's name is part of the hashed text, so the same argument sent to another
      // operation can get another answer. The id asked for comes back in Name, while StaffID is
      // taken from the answer bytes.
      const Answer answer(answers_, "StaffGetByStaffID " + staff_id);
      return Respond(answer, MakeStaff(answer, staff_id));
    }
    util::Result<std::vector<std::optional<graph::model::Staff>>>
    StaffListBySearch(const graph::generated::RequestContext&,
                      const std::optional<std::string>& search,
                      const std::optional<int>& page,
                      const std::optional<int>& max_per_page) override {
      const std::string call = "StaffListBySearch " + search.value_or("-") +
                               " " + std::to_string(page.value_or(-1)) + " " +
                               std::to_string(max_per_page.value_or(-1));
      const Answer answer(answers_, call);
      // Only a failure ends the call here; kAbsent goes on to build a list, as the result has no
      // absent form for the list as a whole.
      if (answer.kind() == Answer::Kind::kError ||
          answer.kind() == Answer::Kind::kFault) {
        return Failure(answer);
      }
      std::vector<std::optional<graph::model::Staff>> list;
      for (size_t i = 0; i < answer.Count(); ++i) {
        // The index is added to the call's text so that members differ from one another yet stay
        // the same on a repeat.
        const Answer item(answers_, call + " " + std::to_string(i));
        if (item.kind() == Answer::Kind::kAbsent) {
          list.emplace_back();
        } else {
          // A member cannot carry an error of its own, so the error and fault kinds make a record
          // here as well.
          list.emplace_back(MakeStaff(item, search.value_or("")));
        }
      }
      return list;
    }
    util::Result<std::optional<graph::model::TransAbsensiCheckDistanceResponse>>
    QueryCheckDistance(const graph::generated::RequestContext&,
                       const std::string& m_staff_id,
                       const std::string& m_company_id,
                       const std::string& current_latitude,
                       const std::string& current_longitude) override {
      const Answer answer(answers_, "QueryCheckDistance " + m_staff_id + " " +
                                        m_company_id + " " + current_latitude +
                                        " " + current_longitude);
      // Message and CurrentDistance echo the coordinates as received; the two ids affect nothing
      // but the hash.
      return Respond(answer, graph::model::TransAbsensiCheckDistanceResponse{
                                 .Status = answer.Optional(0),
                                 .Message = current_latitude,
                                 .Selfie = answer.Optional(2),
                                 .MaxDistance = answer.Optional(3),
                                 .CurrentDistance = current_longitude,
                                 .Unit = answer.Optional(5)});
    }
    util::Result<std::optional<graph::model::Staff>> LoginAttendance(
        const graph::generated::RequestContext&, const std::string& email,
        const std::string& id_google_sign_in) override {
      // The sign-in id takes part in the hash alone; the IDGoogleSignIn of the reply comes from
      // the answer bytes.
      const Answer answer(answers_,
                          "LoginAttendance " + email + " " + id_google_sign_in);
      return Respond(answer, MakeStaff(answer, email));
    }
    util::Result<std::optional<graph::model::TransAbsensiResponse>>
    MutationClockInAttendance(
        const graph::generated::RequestContext&, const std::string& staff_id,
        const std::string& company_id, const std::string& latitude,
        const std::string& longitude, const std::string& distance,
        const std::optional<std::string>& selfie_photo,
        const std::string& token, const std::string& is_selfie) override {
      return Clock("ClockIn", staff_id, company_id, latitude, longitude,
                   distance, selfie_photo, token, is_selfie);
    }
    util::Result<std::optional<graph::model::TransAbsensiResponse>>
    MutationClockOutAttendance(
        const graph::generated::RequestContext&, const std::string& staff_id,
        const std::string& company_id, const std::string& latitude,
        const std::string& longitude, const std::string& distance,
        const std::optional<std::string>& selfie_photo,
        const std::string& token, const std::string& is_selfie) override {
      return Clock("ClockOut", staff_id, company_id, latitude, longitude,
                   distance, selfie_photo, token, is_selfie);
    }

   private:
    // Shared by clock-in and clock-out; `name` leads the hashed text, so equal arguments can still
    // be answered differently. Message joins two arguments as received, and the others, token
    // included, only steer the choice.
    util::Result<std::optional<graph::model::TransAbsensiResponse>> Clock(
        std::string_view name, const std::string& staff_id,
        const std::string& company_id, const std::string& latitude,
        const std::string& longitude, const std::string& distance,
        const std::optional<std::string>& selfie_photo,
        const std::string& token, const std::string& is_selfie) {
      const Answer answer(answers_, std::string(name) + " " + staff_id + " " +
                                        company_id + " " + latitude + " " +
                                        longitude + " " + distance + " " +
                                        selfie_photo.value_or("-") + " " +
                                        token + " " + is_selfie);
      return Respond(answer, graph::model::TransAbsensiResponse{
                                 .Status = answer.Optional(0),
                                 .Message = is_selfie + distance});
    }

    std::string_view answers_;
  };

  // A view, not a copy: the caller owns the bytes and must keep them alive for the resolvers made
  // from it too.
  std::string_view answers_;
};

}  // namespace fuzz

#endif  // ABSENSI_TESTS_FUZZ_INPUT_RESOLVERS_H_
