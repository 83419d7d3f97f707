#pragma once

#include "Edition.h"
#include "JsonWriter.h"
#include "ReadBack.h"
#include "RouterAddress.h"
#include "RouterDialogue.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What a router held for the keys a script was about to set, read just before it was typed.
struct Backup
{
    RouterAddress router;
    Edition edition = Edition::V1_8;
    std::string time; ///< UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::vector<NvramValue> values; ///< in the order the script sets the keys

    bool operator==(const Backup &) const = default;
};

/// `when` as UTC in the form a backup records: "2026-12-15T11:45:00Z".
std::string utcTime(std::chrono::system_clock::time_point when);

/// The text of a backup file, a JSON object with one member per line:
///   {"format": "portloom backup 1", "router": "HOST:PORT", "edition": "1.8", "time": "...Z",
///    "values": {"KEY": VALUE, ...}}
/// Each value is written by bytesJson, so every value reads back byte for byte. Returns nothing, with `error` naming
/// the key, when a key is not well-formed UTF-8 (the keys a script sets are the program's own, so this does not
/// happen with them).
std::optional<std::string> backupJson(const Backup &backup, std::string &error);

/// Reads the text of a backup file as backupJson writes it. Everything is checked: the format tag, the members and
/// their types, the router address, the edition, the time's form, each value's form and the hex digits, and that every
/// key is one of the layout keys. Returns
/// nothing with `error` set to one line "FILE:LINE:COLUMN: PATH: reason" (PATH such as "values.wan_ifname", left out
/// at the top level) for a file that is malformed, cut short or not a backup.
std::optional<Backup> parseBackup(std::string_view text, std::string_view fileName, std::string &error);

/// The name a backup of `router` taken at `time` gets: "HOST-PORT-YYYYMMDDTHHMMSSZ.json" (no ':' so that every
/// system can hold it).
std::string backupFileName(const RouterAddress &router, std::string_view time);

/// Writes `backup` whole to a new file in `directory`, named by BackupFileName, or with "-2", "-3", ... before
/// ".json" when that name is taken; never replaces a file. Returns the path written, or nothing with `error` naming
/// the directory ("cannot write a backup in DIR") and `detail` saying why (the system's words).
std::optional<std::string> writeBackupFile(const std::string &directory, const Backup &backup, std::string &error,
                                           std::string &detail);

/// Makes `directory` (UTF-8) ready for writeBackupFile before any router is contacted: creates it with its parents when
/// it is not there, and writes and removes a file in it. False with `error` naming the directory and saying why.
bool prepareBackupDirectory(const std::string &directory, std::string &error);

/// True when `path` (UTF-8) names a directory.
bool isDirectory(const std::string &path);
