/*
 * Finds out before the engine starts whether its log and its store can be written, and whether its
 * debug output is to be copied. CheckFolders goes from the log folder to the log file to the store
 * folder and stops at the first obstacle, so one start reports one problem. The helpers supply the
 * end of each refusal line, with the setting to change and its present value.
 */
#include "startup_checks.h"

#include "platform/host_support.h"
#include "platform/platform.h"

namespace {

// Appended directly to the log folder, which must therefore end with a separator.
constexpr char kLogFile[] = "zadslog.log";

// A folder with its trailing separator taken off, for its parent.
std::string ParentOf(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.pop_back();
  // The separator stays on the result, so that a root remains a root: "/srv/ads/" gives "/srv/",
  // "/store" gives "/", and a bare "store" gives ".".
  size_t slash = f.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return f.substr(0, slash + 1);
}

std::string DriveSetting() {
  const char* drive = PL_GetEnv("ZADS_DRIVE_C");
  return std::string("set ZADS_DRIVE_C to another folder (now ") +
         (drive != nullptr && drive[0] != '\0' ? drive : "unset: the folder of this program") + ")";
}

std::string StoreSetting() {
  const char* store = PL_GetEnv("ZADS_STORE_FOLDER");
  if (store != nullptr && store[0] != '\0')
    return std::string("set ZADS_STORE_FOLDER to another folder (now ") + store + ")";
  return "run zads-host from a folder that user can write (the store is ZormADSPath beside it)";
}

}  // namespace

std::string CheckFolders(const std::string& logFolder, const std::string& storeFolder) {
  const std::string user = PL_UserName();
  bool missing = false;
  std::string why = PL_FolderWritable(logFolder.c_str(), &missing);
  // Compared with the exact text of PL_FolderWritable, so the two must change together. A folder
  // that is merely not writable passes on to the file check, since an existing log file may still
  // take appends.
  if (missing || why == "not a folder") {
    return "the log folder " + logFolder + " does not exist" + (missing ? "" : " (" + why + ")") +
           ", so the engine's log would be lost: make it, writable by user " + user + ", or " + DriveSetting() +
           "; not starting";
  }
  // The file itself, as the engine opens it: the folder may be fine and the
  // file not (a folder of that name, a file of another user).
  const std::string log = logFolder + kLogFile;
  why = PL_FileAppendable(log.c_str());
  if (!why.empty()) {
    return "the log file " + log + " cannot be written by user " + user + " (" + why + "): make " + logFolder +
           " writable by " + user + ", or " + DriveSetting() + "; not starting";
  }

  // The flag is false again here, because a missing log folder has already returned.
  why = PL_FolderWritable(storeFolder.c_str(), &missing);
  if (missing) {
    const std::string parent = ParentOf(storeFolder);
    bool parentMissing = false;
    why = PL_FolderWritable(parent.c_str(), &parentMissing);
    if (why.empty()) return "";
    return "the store folder " + storeFolder + " does not exist and user " + user + " cannot make it in " +
           parent + " (" + why + "): make " + parent + " writable by " + user + ", or " + StoreSetting() +
           "; not starting";
  }
  if (!why.empty()) {
    return "the store folder " + storeFolder + " cannot be written by user " + user + " (" + why + "): make it " +
           "a folder " + user + " can write, or " + StoreSetting() + "; not starting";
  }
  return "";
}

bool WantDebugCopy(bool* copy, std::string* error) {
  const char* value = PL_GetEnv("ZADS_DEBUG_COPY");
  const std::string v = value != nullptr ? value : "";
  // Unset and empty are the same case, decided by descriptor 2, standard error. Anything but 0 or
  // 1, such as "yes", is refused, and *copy is then left unset.
  if (v.empty()) {
    *copy = PL_IsTerminal(2);
  } else if (v == "0" || v == "1") {
    *copy = v == "1";
  } else {
    *error = "ZADS_DEBUG_COPY='" + v + "' is neither 0 nor 1; not starting";
    return false;
  }
  return true;
}
