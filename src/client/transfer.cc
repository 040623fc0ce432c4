// Whole-file transfers in chunks.
#include "client/client.h"

namespace zads_client {

Status Client::UploadFile(const Resource& what, const std::vector<uint8_t>& bytes,
                          VersionPair version, const Progress& progress) {
  Status s;
  switch (what.kind) {
    case Resource::kAd: s = ReqAdUpload(what.name); break;
    case Resource::kClientPackage: s = ReqClnPakUpload(); break;
    case Resource::kServerPackage: s = ReqSrvPakUpload(); break;
  }
  if (!s.ok()) {
    if (s.detail.empty()) s.detail = "opening the upload of " + what.Label();
    return s;
  }
  const uint64_t size = bytes.size();  // a 32-bit size_t never exceeds the limit
  if (size > 0xFFFFFFFFull) {
    ReqCloseResource();
    return Status::Local(PL_ERROR_INVALID_PARAMETER, "file larger than 4 GiB");
  }
  uint64_t total = bytes.size();
  if (progress) progress(0, total);
  for (uint64_t done = 0; done < total;) {
    uint32_t n = static_cast<uint32_t>(total - done < kUploadChunkData ? total - done : kUploadChunkData);
    s = UploadData(static_cast<uint32_t>(done), bytes.data() + done, n);
    if (!s.ok()) {
      if (s.kind == Status::kReply) ReqCloseResource();
      if (s.detail.empty()) s.detail = "writing at offset " + std::to_string(done);
      return s;
    }
    done += n;
    if (progress) progress(done, total);
  }
  switch (what.kind) {
    case Resource::kAd: s = SetAdsVersion(what.name, version); break;
    case Resource::kClientPackage: s = SetClnPakVersion(version); break;
    case Resource::kServerPackage: s = SetSrvPakVersion(version); break;
  }
  if (!s.ok() && s.detail.empty()) s.detail = "committing " + what.Label();
  return s;
}

Status Client::DownloadFile(const Resource& what, std::vector<uint8_t>* bytes,
                            const Progress& progress, FileInfo* infoOut) {
  Status s;
  switch (what.kind) {
    case Resource::kAd: s = ReqAdDownload(what.name); break;
    case Resource::kClientPackage: s = ReqClnPakDownload(); break;
    case Resource::kServerPackage:
      return Status::Local(PL_ERROR_INVALID_PARAMETER, "the server package cannot be downloaded");
  }
  if (!s.ok()) {
    if (s.detail.empty()) {
      // 3: the store folder itself is not there yet (nothing was ever uploaded).
      bool missing = s.kind == Status::kReply &&
                     (s.code == PL_ERROR_FILE_NOT_FOUND || s.code == PL_ERROR_PATH_NOT_FOUND);
      s.detail = missing
                     ? "no file " + what.Label() + " in the store"
                     : "opening " + what.Label();
    }
    return s;
  }
  FileInfo info;
  s = GetFileInfo(&info);
  if (!s.ok()) {
    if (s.kind == Status::kReply) ReqCloseResource();
    if (s.detail.empty()) s.detail = "file info of " + what.Label();
    return s;
  }
  if (infoOut) *infoOut = info;
  bytes->clear();
  bytes->reserve(info.size);
  if (progress) progress(0, info.size);
  // A chunk of 0 bytes would end the connection: an empty file has none.
  std::vector<uint8_t> chunk;
  for (uint64_t done = 0; done < info.size;) {
    uint32_t n = static_cast<uint32_t>(info.size - done < kDownloadChunk ? info.size - done : kDownloadChunk);
    s = DownloadData(static_cast<uint32_t>(done), n, &chunk);
    if (!s.ok()) {
      if (s.kind == Status::kReply) ReqCloseResource();
      if (s.detail.empty()) s.detail = "reading at offset " + std::to_string(done);
      return s;
    }
    bytes->insert(bytes->end(), chunk.begin(), chunk.end());
    done += n;
    if (progress) progress(done, info.size);
  }
  s = ReqCloseResource();
  if (!s.ok() && s.detail.empty()) s.detail = "closing " + what.Label();
  return s;
}

}  // namespace zads_client
