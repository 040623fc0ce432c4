// Whole-file transfers in chunks: streamed through callbacks, so that the
// memory a transfer needs does not grow with the file (one chunk at a time).
#include "client/client.h"

namespace zads_client {

namespace {

// Moves whole files between callbacks and the store, one open resource at a time. An upload opens
// the resource, sends chunks until the reader reports 0 bytes, and finishes by setting the
// version; a download opens it, asks for its size, fetches that many bytes and closes it.
// UploadFile and DownloadFile run the same streams over a vector. After a failed chunk request the
// resource is closed only if the engine itself replied with the error, since other failures give
// no sign that the connection still works.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;  // sizes and offsets are 32 bits

}  // namespace

Status Client::OpenUpload(const Resource& what) {
  Status s;
  switch (what.kind) {
    case Resource::kAd: s = ReqAdUpload(what.name); break;
    case Resource::kClientPackage: s = ReqClnPakUpload(); break;
    case Resource::kServerPackage: s = ReqSrvPakUpload(); break;
  }
  // The detail is filled in only when empty, so a more specific message from below survives.
  if (!s.ok() && s.detail.empty()) s.detail = "opening the upload of " + what.Label();
  return s;
}

// Setting the version is the last step of an upload; UploadStream sends no close request after it.
Status Client::CommitUpload(const Resource& what, VersionPair version) {
  Status s;
  switch (what.kind) {
    case Resource::kAd: s = SetAdsVersion(what.name, version); break;
    case Resource::kClientPackage: s = SetClnPakVersion(version); break;
    case Resource::kServerPackage: s = SetSrvPakVersion(version); break;
  }
  if (!s.ok() && s.detail.empty()) s.detail = "committing " + what.Label();
  return s;
}

Status Client::UploadStream(const Resource& what, const ReadChunk& read, uint64_t expected,
                            VersionPair version, const Progress& progress, uint64_t* sent) {
  if (sent) *sent = 0;
  // Refuses an oversized file before any request is made. `expected` is only the announced size,
  // so the loop checks the real length again.
  if (expected > kMaxFileSize) {
    return Status::Local(PL_ERROR_INVALID_PARAMETER, "file larger than 4 GiB - 1 bytes");
  }
  Status s = OpenUpload(what);
  if (!s.ok()) return s;
  if (progress) progress(0, expected);
  std::vector<uint8_t> chunk(kUploadChunkData);
  uint64_t done = 0;
  for (;;) {
    uint32_t got = 0;
    // The reader returns false for a failure, and true with a count of 0 for the end of the input.
    if (!read(chunk.data(), kUploadChunkData, &got)) {
      ReqCloseResource();  // nothing is committed
      return Status::Local(PL_ERROR_HANDLE_EOF, "reading the input at offset " + std::to_string(done));
    }
    if (got == 0) break;
    // The sum is 64 bits wide and cannot wrap. With done at 0xFFFFFFF0, a chunk of 15 bytes still
    // fits and one of 16 is refused before it is sent. This also keeps the 32-bit cast of the
    // offset below exact.
    if (done + got > kMaxFileSize) {
      ReqCloseResource();
      return Status::Local(PL_ERROR_INVALID_PARAMETER,
                           "input longer than 4 GiB - 1 bytes: nothing committed");
    }
    s = UploadData(static_cast<uint32_t>(done), chunk.data(), got);
    if (!s.ok()) {
      if (s.kind == Status::kReply) ReqCloseResource();
      if (s.detail.empty()) s.detail = "writing at offset " + std::to_string(done);
      return s;
    }
    done += got;
    if (sent) *sent = done;
    // The total grows with the input if more arrives than announced: with 100 expected and 150
    // sent, progress reports 150 of 150.
    if (progress) progress(done, expected > done ? expected : done);
  }
  // An empty input gets here without sending a chunk and is still committed.
  return CommitUpload(what, version);
}

Status Client::UploadFile(const Resource& what, const std::vector<uint8_t>& bytes,
                          VersionPair version, const Progress& progress) {
  size_t at = 0;
  // Hands out the vector in slices, with `at` keeping the position between calls. Ten bytes at a
  // capacity of 4 come as 4, 4, 2 and then 0, which ends the upload loop.
  auto read = [&](uint8_t* data, uint32_t capacity, uint32_t* got) {
    size_t n = bytes.size() - at < capacity ? bytes.size() - at : capacity;
    if (n > 0) std::memcpy(data, bytes.data() + at, n);
    at += n;
    *got = static_cast<uint32_t>(n);
    return true;
  };
  return UploadStream(what, read, bytes.size(), version, progress);
}

Status Client::OpenForReading(const Resource& what) {
  Status s;
  switch (what.kind) {
    case Resource::kAd: s = ReqAdDownload(what.name); break;
    case Resource::kClientPackage: s = ReqClnPakDownload(); break;
    case Resource::kServerPackage:
      // Refused locally before any request, so there is nothing to close.
      return Status::Local(PL_ERROR_INVALID_PARAMETER, "the server package cannot be downloaded");
  }
  if (!s.ok() && s.detail.empty()) {
    // 3: the store folder itself is not there yet (nothing was ever uploaded).
    bool missing = s.kind == Status::kReply &&
                   (s.code == PL_ERROR_FILE_NOT_FOUND || s.code == PL_ERROR_PATH_NOT_FOUND);
    s.detail = missing ? "no file " + what.Label() + " in the store" : "opening " + what.Label();
  }
  return s;
}

Status Client::DownloadStream(const Resource& what, const WriteChunk& write,
                              const Progress& progress, FileInfo* infoOut) {
  Status s = OpenForReading(what);
  if (!s.ok()) return s;
  FileInfo info;
  s = GetFileInfo(&info);
  if (!s.ok()) {
    if (s.kind == Status::kReply) ReqCloseResource();
    if (s.detail.empty()) s.detail = "file info of " + what.Label();
    return s;
  }
  if (infoOut) *infoOut = info;
  if (progress) progress(0, info.size);
  // A chunk of 0 bytes would end the connection: an empty file has none.
  std::vector<uint8_t> chunk;
  for (uint64_t done = 0; done < info.size;) {
    // The last chunk is cut to what remains, so the requests add up to exactly the size read at
    // the start.
    uint32_t n = static_cast<uint32_t>(info.size - done < kDownloadChunk ? info.size - done : kDownloadChunk);
    s = DownloadData(static_cast<uint32_t>(done), n, &chunk);
    if (!s.ok()) {
      if (s.kind == Status::kReply) ReqCloseResource();
      if (s.detail.empty()) s.detail = "reading at offset " + std::to_string(done);
      return s;
    }
    if (!write(chunk.data(), n)) {
      // The failure is on the output side, so the resource is still open and gets closed.
      ReqCloseResource();
      return Status::Local(PL_ERROR_HANDLE_DISK_FULL, "writing the output at offset " + std::to_string(done));
    }
    done += n;
    if (progress) progress(done, info.size);
  }
  // The close counts towards the result: a download can fail here although all its data has
  // already been written.
  s = ReqCloseResource();
  if (!s.ok() && s.detail.empty()) s.detail = "closing " + what.Label();
  return s;
}

Status Client::DownloadFile(const Resource& what, std::vector<uint8_t>* bytes,
                            const Progress& progress, FileInfo* infoOut) {
  // Old content is dropped even if opening fails. After a failure midway the vector keeps the
  // chunks received so far.
  bytes->clear();
  auto write = [&](const uint8_t* data, uint32_t length) {
    bytes->insert(bytes->end(), data, data + length);
    return true;
  };
  return DownloadStream(what, write, progress, infoOut);
}

Status Client::StatResource(const Resource& what, FileInfo* info) {
  Status s = OpenForReading(what);
  if (!s.ok()) return s;
  s = GetFileInfo(info);
  // Closes whether or not the file info arrived, so that the resource does not stay open. An error
  // from the info request takes precedence over one from the close.
  Status closed = ReqCloseResource();
  if (!s.ok()) {
    if (s.detail.empty()) s.detail = "file info of " + what.Label();
    return s;
  }
  if (!closed.ok() && closed.detail.empty()) closed.detail = "closing " + what.Label();
  return closed;
}

}  // namespace zads_client
