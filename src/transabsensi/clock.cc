#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "config/config.h"
#include "database/database.h"
#include "logging/logger.h"
#include "transabsensi/photo_text.h"
#include "transabsensi/photo_writer.h"
#include "transabsensi/recording_names.h"
#include "transabsensi/staff_lookup.h"
#include "transabsensi/strict_recording.h"
#include "transabsensi/transabsensi.h"
#include "util/usable_cpus.h"

namespace transabsensi {
namespace {

// The texts are part of the statement log that operators read.
constexpr std::string_view kSelectStaffToken =
    "SELECT\n\tM_StaffToken,\n\tLOWER(M_StaffNIP) AS M_StaffNIP\n\tFROM "
    "m_staff\n\tWHERE M_StaffIsActive = 'Y'\n\tAND M_StaffToken = ?\n\tAND "
    "M_StaffID = ?";
constexpr std::string_view kInsertTransaction =
    "INSERT INTO t_transaction (\n\t\t\tT_TransactionM_AbsensiTypeID,\n\t\t\t"
    "T_TransactionM_StaffID,\n\t\t\tT_TransactionM_CompanyID,\n\t\t\t"
    "T_TransactionClockAbsensi,\n\t\t\tT_TransactionDate,\n\t\t\t"
    "T_TransactionCurrentLatitude,\n\t\t\tT_TransactionCurrentLongitude,"
    "\n\t\t\tT_TransactionCurrentDistance,\n\t\t\tT_TransactionFileName,"
    "\n\t\t\tT_TransactionSelfiePhotoPath,\n\t\t\tT_TransactionIsActive,"
    "\n\t\t\tT_TransactionCreated\n\t\t) VALUES (\n\t\t\t?,\n\t\t\t?,\n\t\t\t?,"
    "\n\t\t\t?,\n\t\t\tNOW(),\n\t\t\t?,\n\t\t\t?,\n\t\t\t?,\n\t\t\t?,\n\t\t\t?,"
    "\n\t\t\t?,\n\t\t\tNOW()\n\t\t)";

constexpr const util::Error* kNoError = nullptr;

// Where a clock-in and a clock-out differ.
struct Kind {
  const char* name;  // for the log
  const char* type_id;
  const char* photo_prefix;
  const char* success_message;
};
constexpr Kind kClockIn{"clock-in", "1", "clockin_",
                        "Proses Absensi Masuk Berhasil"};
constexpr Kind kClockOut{"clock-out", "2", "clockout_",
                         "Proses Absensi Pulang Berhasil"};

struct Inputs {
  const std::string& staff_id;
  const std::string& company_id;
  const std::string& latitude;
  const std::string& longitude;
  const std::string& distance;
  const std::string& selfie_photo;
  const std::string& token;
  const std::string& is_selfie;
};

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Made at the first photo and kept for the process's life (never
// destroyed, so that no exit waits for its threads).
PhotoWriter& Photos() {
  static PhotoWriter* const writer =
      new PhotoWriter(PhotoWriter::ThreadsFor(util::UsableCpus()));
  return *writer;
}

RecordingOutcome Record(const Kind& kind, const Inputs& in) {
  std::string nip;
  // What is stored and whether a photo is: as sent, unless the setting has
  // the server decide.
  std::string_view distance = in.distance;
  bool with_photo = in.is_selfie == "TRUE";
  std::optional<StrictApproval> approval;
  if (StrictRecordingOn(config::Data())) {
    auto checked =
        CheckStrictly({kind.name, in.staff_id, in.company_id, in.latitude,
                       in.longitude, in.selfie_photo, in.token});
    if (auto* answer = std::get_if<RecordingOutcome>(&checked)) {
      return std::move(*answer);
    }
    approval = std::move(std::get<StrictApproval>(checked));
    nip = approval->nip;
    distance = approval->distance;
    with_photo = with_photo || approval->photo_required;
  } else {
    std::string found_token;
    util::Status found = LookUpStaff(kSelectStaffToken, {in.token, in.staff_id},
                                     in.token, &found_token, &nip);
    if (!found.ok()) return {std::nullopt, std::move(found).error()};
    if (found_token.empty()) {
      logging::Printf("Error Token Kosong, Silahkan Login Dulu: %v", kNoError);
      logging::Printf("Executing query: %s\n", kSelectStaffToken);
      return {};
    }
  }

  graph::model::TransAbsensiResponse record{.Status = "", .Message = ""};
  std::string clock_text;
  PhotoNames names;
  if (!with_photo) {
    clock_text = ClockText(LocalNow());
  } else {
    std::string_view payload;
    if (!PhotoPayload(in.selfie_photo, &payload)) {
      logging::Printf("Eror Tidak Sesuai Format %v", kNoError);
      return {std::move(record), std::nullopt};
    }
    // One instant names the clock text, the folder and the file alike.
    const std::tm local = LocalNow();
    clock_text = ClockText(local);
    const config::Reader* settings = config::Data();
    names = NamePhoto(local, kind.photo_prefix, nip,
                      settings ? settings->Get("document") : std::string());
    logging::Printf("documentPath: %s", names.folder);
    util::Status stored = Photos().Store(names, payload);
    if (!stored.ok()) {
      logging::Printf("here %v", stored.error());
      return {std::move(record), std::move(stored).error()};
    }
  }

  util::Result<uint64_t> inserted = database::Handle().Exec(
      kInsertTransaction,
      {kind.type_id, in.staff_id, in.company_id, clock_text, in.latitude,
       in.longitude, distance, names.file_name, names.photo_path, "Y"});
  if (!inserted.ok()) {
    record.Status = "ERR";
    record.Message = "ERROR : " + inserted.error().message;
    return {std::move(record), std::move(inserted).error()};
  }
  record.Status = "OK";
  record.Message = kind.success_message;
  return {std::move(record), std::nullopt};
}

}  // namespace

RecordingOutcome TransAbsensiResponse::ClockInAbsensi(
    const std::string& staff_id, const std::string& company_id,
    const std::string& latitude, const std::string& longitude,
    const std::string& distance, const std::string& selfie_photo,
    const std::string& token, const std::string& is_selfie) const {
  return Record(kClockIn, {staff_id, company_id, latitude, longitude, distance,
                           selfie_photo, token, is_selfie});
}

RecordingOutcome TransAbsensiResponse::ClockOutAbsensi(
    const std::string& staff_id, const std::string& company_id,
    const std::string& latitude, const std::string& longitude,
    const std::string& distance, const std::string& selfie_photo,
    const std::string& token, const std::string& is_selfie) const {
  return Record(kClockOut, {staff_id, company_id, latitude, longitude, distance,
                            selfie_photo, token, is_selfie});
}

}  // namespace transabsensi
