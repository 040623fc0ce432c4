// The command table: one row per command code. The command codes and names,
// the body states, the body limits and the dispatcher (src/protocol/
// dispatch.cc) are made from it, and so is the command table of
// docs/protocol.md (tools/dev/command_table.cc prints it; the protocol
// document's tests compare the two).
//
// X(code, name, bodyState, bodyLimit, version, handler, faultLine, afterFault,
//   requestDoc, replyDoc)
//   bodyState   TYPE_RECV_HEADER: answered when its header is in, no body is
//               read; otherwise the receive state its request body is read in
//   bodyLimit   largest request body: 480 (the packet's body area) or 33024
//               (a transfer buffer); 0 for a command without a body
//   version     true: the command answers 0x60000001 to a version other than
//               0x1002 (a header-time handler checks it itself; a command
//               with a body is checked when its header is in)
//   handler     its handler (src/protocol/commands.h)
//   faultLine   the line logged when the handler throws; nullptr: none
//   afterFault  how the request is answered after a fault:
//               kUnanswered   as if its code were unknown (a body announced
//                             is read and dropped first)
//               kReplyZero    result 0, no body, all the same
//               kResultSoFar  the result recorded so far, nothing after it
//   requestDoc, replyDoc  the "Request body" and "Reply" cells of the
//               document's table; the engine itself never uses them
//
// The rows are in the order of the document's table.
#pragma once

#define ZADS_COMMAND_TABLE(X)                                                                     \
  /* versions and the catalogue */                                                                \
  X(0x0100, ZADC_GET_CLNPAKVERSION, wire::TYPE_RECV_HEADER, 0, false, CMD_GetClnPakVersion,       \
    "ZADC_GET_CLNPAKVERSION_Exception is catched!\r\n", kUnanswered, "—",                         \
    "8: client package `VersionPair`")                                                            \
  X(0x0202, ZADC_GET_SRVPAKVERSION, wire::TYPE_RECV_HEADER, 0, false, CMD_GetSrvPakVersion,       \
    "ZADC_GET_SRVPAKVERSION_Exception is catched!\r\n", kUnanswered, "—",                         \
    "8: server package `VersionPair`")                                                            \
  X(0x0300, ZADC_GET_ADSVERSION, wire::TYPE_RECV_HEADER, 0, true, CMD_GetAdsVersion,              \
    "ZADC_GET_ADSVERSION Exception is catched!\r\n", kUnanswered, "—",                            \
    "4 + 40·n: u16 n at 0, 2 bytes 0, n `AdCatalogueEntry` from 4")                               \
  X(0x0900, ZADC_SET_CLNPAKVERSION, wire::TYPE_RECV_SETCLNVERSION, wire::kBodyArea, false,        \
    CMD_SetClnPakVersion, "TYPE_RECV_SETCLNVERSION Exception is catched!\r\n", kResultSoFar,      \
    "8: `VersionPair`", "result of the commit")                                                   \
  X(0x0901, ZADC_SET_SRVPAKVERSION, wire::TYPE_RECV_SETSRVVERSION, wire::kBodyArea, false,        \
    CMD_SetSrvPakVersion, "TYPE_RECV_SETSRVVERSION Exception is catched!\r\n", kResultSoFar,      \
    "8: `VersionPair`", "result of the commit")                                                   \
  X(0x0A00, ZADC_SET_ADSVERSION, wire::TYPE_RECV_SETADSVERSION, wire::kBodyArea, false,           \
    CMD_SetAdsVersion, "TYPE_RECV_SETADSVERSION Exception is catched!\r\n", kResultSoFar,         \
    "40: `AdCatalogueEntry`", "result of the commit")                                             \
  /* file transfer */                                                                             \
  X(0x0200, ZADC_REQ_CLNPAKDOWNLOAD, wire::TYPE_RECV_HEADER, 0, false, CMD_ReqClnPakDownload,     \
    "ZADC_REQ_CLNPAKDOWNLOAD Exception is catched!\r\n", kUnanswered, "—",                        \
    "result of opening the client package")                                                       \
  X(0x0201, ZADC_REQ_CLNPAKUPLOAD, wire::TYPE_RECV_HEADER, 0, false, CMD_ReqClnPakUpload,         \
    "ZADC_REQ_CLNPAKUPLOAD Exception is catched!\r\n", kUnanswered, "—",                          \
    "result of creating its upload file")                                                         \
  X(0x0203, ZADC_REQ_SRVPAKUPLOAD, wire::TYPE_RECV_HEADER, 0, false, CMD_ReqSrvPakUpload,         \
    "ZADC_REQ_SRVPAKUPLOAD Exception is catched!\r\n", kUnanswered, "—",                          \
    "result of creating the server package's upload file")                                        \
  X(0x0400, ZADC_REQ_ADDOWNLOAD, wire::TYPE_RECV_ADDOWNLOADREQ, wire::kBodyArea, false,           \
    CMD_ReqAdDownload, "TYPE_RECV_ADDOWNLOADREQ Exception is catched!\r\n", kResultSoFar,         \
    "32: name", "result of opening the ad")                                                       \
  X(0x0401, ZADC_REQ_ADUPLOAD, wire::TYPE_RECV_ADUPLOADREQ, wire::kBodyArea, false,               \
    CMD_ReqAdUpload, "TYPE_RECV_ADUPLOADREQ Exception is catched!\r\n", kResultSoFar, "32: name", \
    "result of creating the ad's upload file")                                                    \
  X(0x0500, ZADC_GET_FILEINFO, wire::TYPE_RECV_HEADER, 0, false, CMD_GetFileInfo,                 \
    "ZADC_GET_FILEINFO Exception is catched!\r\n", kUnanswered, "—",                              \
    "12: u32 size, u32 FILETIME low, u32 FILETIME high (100 ns since 1601-01-01 UTC); 6 and no "  \
    "body without an open file")                                                                  \
  X(0x0700, ZADC_DOWNLOAD_DATA, wire::TYPE_RECV_DOWNLOADDATA, wire::kBodyArea, false,             \
    CMD_DownloadData, "TYPE_RECV_DOWNLOADDATA Exception is catched!\r\n", kResultSoFar,           \
    "8: u32 offset, u32 length", "on 0: `bodyLength` = length and the bytes follow")              \
  X(0x0600, ZADC_UPLOAD_DATA, wire::TYPE_RECV_UPLOADDATA, wire::kTransferSize, false,             \
    CMD_UploadData, "TYPE_RECV_UPLOADDATA Exception is catched!\r\n", kResultSoFar,               \
    "8 + n: u32 offset, u32 length, data", "result of the write")                                 \
  X(0x0B00, ZADC_REQ_CLOSE_RESOURCE, wire::TYPE_RECV_HEADER, 0, false, CMD_ReqCloseResource,      \
    "ZADC_REQ_CLOSE_RESOURCE Exception is catched!\r\n", kUnanswered, "—",                        \
    "0 (also with nothing open)")                                                                 \
  X(0x0D01, ZADC_FINISH_UL_ADS, wire::TYPE_RECV_HEADER, 0, false, CMD_FinishUploadAds,            \
    "ZADC_FINISH_UL_ADS Exception is catched!\r\n", kUnanswered, "—",                             \
    "0; closes the file and gives back the upload lock if this address holds it")                 \
  X(0x0D02, ZADC_CLEAR_ADS, wire::TYPE_RECV_HEADER, 0, false, CMD_ClearAds,                       \
    "ZADC_CLEAR_ADS Exception is catched!\r\n", kReplyZero, "—",                                  \
    "0; deletes every store file except `ClnUpdatePak.dat` and empties the catalogue")            \
  X(0x0D03, ZADC_DEL_ADFILE, wire::TYPE_RECV_DELADFILE, wire::kBodyArea, false, CMD_DelAdFile,    \
    "ZADC_DEL_ADFILE Exception is catched!\r\n", kResultSoFar, "32: name",                        \
    "0, or 123 for a refused name; removes the file and its catalogue entry")                     \
  /* statistics, keys and control */                                                              \
  X(0x0800, ZADC_GET_ADSCLICKDATA, wire::TYPE_RECV_HEADER, 0, false, CMD_GetAdsClickData,         \
    "ZADC_GET_ADSCLICKDATA Exception is catched!\r\n", kUnanswered, "—",                          \
    "12 + 16·n: u32 0, u16 n at 4, 2 bytes 0, u32 reports since the last drain at 8, n rows "     \
    "from 12")                                                                                    \
  X(0x0801, ZADC_GET_ENCRYPTKEY, wire::TYPE_RECV_HEADER, 0, true, CMD_GetEncryptKey,              \
    "ZADC_GET_ENCRYPTKEY Exception is catched!\r\n", kUnanswered, "— (`keySeed` set)",            \
    "16: the scrambled session key")                                                              \
  X(0x0802, ZADC_SEND_CLNCLICKINFO, wire::TYPE_RECV_CLNCLICKINFO, wire::kBodyArea, true,          \
    CMD_SendClnClickInfo, "TYPE_RECV_CLNCLICKINFO Exception is catched!\r\n", kResultSoFar,       \
    "16-byte scrambled key + encrypted report (`cipherMode`, `keySeed` set)", "0")                \
  X(0x0803, ZADC_CHECK_SENDCLICK_TOZORM, wire::TYPE_RECV_HEADER, 0, true, CMD_CheckSendClick,     \
    "ZADC_CHECK_SENDCLICK_TOZORM Exception is catched!\r\n", kUnanswered, "—",                    \
    "0 permitted, **5 not now**")                                                                 \
  X(0x0C01, ZADC_CHECK_DLAD_FROMZORM, wire::TYPE_RECV_HEADER, 0, true, CMD_CheckDownloadAds,      \
    "ZADC_CHECK_DLAD_FROMZORM Exception is catched!\r\n", kUnanswered, "—",                       \
    "4: byte 0 = 1 granted (and the upload lock taken), 0 not; bytes 1–3 0")                      \
  X(0x0204, ZADC_REQ_REBOOTENGINE, wire::TYPE_RECV_HEADER, 0, false, CMD_ReqRebootEngine,         \
    "ZADC_REQ_REBOOTENGINE Exception is catched!\r\n", kReplyZero, "—",                           \
    "0; the host restarts the engine")                                                            \
  X(0x0E00, ZADC_KEEP_ALIVE, wire::TYPE_RECV_HEADER, 0, false, CMD_KeepAlive, nullptr,            \
    kUnanswered, "—", "0")
