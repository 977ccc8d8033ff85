/*
 * Turns message records into the XML bodies of device messages and reads received XML bodies back
 * into records. Going out, a builder fills a BodyLayout, PrintBody renders it, and BuildBody
 * checks the size, copies the text into the caller's buffer, logs it if asked and encrypts it in
 * place. Coming in, a parser clears its record and lists which Params child fills which field, and
 * ParseBody decrypts, parses and stores the values. Both directions report 0 for success and -1
 * for failure. The code here keeps no state between calls.
 */
#include "service/protocol/MsgHandle.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "core/log/Logger.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/StringUtil.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/DeviceMsgIds.h"

namespace {

// ---------------------------------------------------------------- building

struct XmlField {
  // Not owned: the builders pass string literals, which outlive the layout.
  const char* name;
  std::string text;
};

// The children of <Msg>: Type, then Protocal when present, then either
// Params or SrvName.
struct BodyLayout {
  std::string type;
  // An engaged but empty value still produces an empty Protocal element; only nullopt leaves the
  // element out.
  std::optional<std::string> protocal;
  std::vector<XmlField> params;
  // When this is set, PrintBody writes SrvName and ignores params, even if params has entries.
  const char* srvName = nullptr;
};

// kBuildIs writes the body at Info level with the builder's name in front; kBuildMsg writes it at
// Debug level without a name.
enum class BuildLog { kNone, kBuildIs, kBuildMsg };

// How a built body goes out: never encrypted (mac == nullptr), or by level.
struct BuildOptions {
  // Points at the caller's MAC, so the options must not outlive the builder call that made them.
  const CString* mac = nullptr;
  // Ignored while mac is null. Otherwise, below 2 means plain, 2 and above means encrypted, and
  // exactly 3 also asks for the header form.
  int level = 0;
  BuildLog log = BuildLog::kNone;
  // Used by kBuildIs alone, so builders with another log choice leave it empty.
  const wchar_t* name = L"";
};

// A record's text field in UTF-8, read no further than its size.
std::string Text(const wchar_t* field, size_t size) {
  // A null pointer counts as an empty field, so the element is still written, just without text.
  if (field == nullptr) return {};
  // wcsnlen stops at the terminator or at size, so an array filled to its last character is
  // handled too: four characters in a wchar_t[4] give all four.
  return WStringToUtf8(std::wstring(field, wcsnlen(field, size)));
}
template <size_t N>
std::string Text(const wchar_t (&field)[N]) {
  // The array size is deduced from the field itself, so a record field that changes size needs no
  // edit in the builders.
  return Text(field, N);
}

// LinkEndChild hands ownership to the parent, so nothing is deleted here and the document frees
// the whole tree. A text node is linked even for an empty string, which makes the printer write an
// opening and a closing tag instead of the short self-closed form.
void AppendTextElement(TiXmlElement* parent, const char* name, const std::string& text) {
  auto* element = new TiXmlElement(name);
  element->LinkEndChild(new TiXmlText(text));
  parent->LinkEndChild(element);
}

// Builds a TinyXML tree instead of joining strings, so the printer escapes characters such as <
// and & in field values and they cannot break the structure. The order of the LinkEndChild calls
// is the order of the elements in the body.
std::string PrintBody(const BodyLayout& layout) {
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* msg = new TiXmlElement("Msg");
  doc.LinkEndChild(msg);
  AppendTextElement(msg, "Type", layout.type);
  if (layout.protocal) AppendTextElement(msg, "Protocal", *layout.protocal);
  if (layout.srvName != nullptr) {
    AppendTextElement(msg, "SrvName", layout.srvName);
  } else {
    // Params is written even when there are no fields, for example for a configuration update
    // without items.
    auto* params = new TiXmlElement("Params");
    msg->LinkEndChild(params);
    for (const XmlField& field : layout.params) AppendTextElement(params, field.name, field.text);
  }
  TiXmlPrinter printer;
  // The line breaks and indentation count towards the body length that BuildBody checks.
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  doc.Accept(&printer);
  return printer.Str();
}

void LogBuiltBody(const BuildOptions& options, const std::string& text) {
  if (options.log == BuildLog::kBuildIs) {
    // BuildBody has already refused text that does not fit kMaxMsgTextSize with its terminator,
    // and UTF-8 never decodes to more wide characters than it has bytes, so the whole body fits
    // here.
    std::vector<wchar_t> wide(kMaxMsgTextSize, 0);
    Utf8ToWide(text.c_str(), wide.data(), static_cast<int>(wide.size()));
    GetLogger()->Info(L"%s:Build is:%s", options.name, wide.data());
  } else if (options.log == BuildLog::kBuildMsg) {
    // A fixed buffer of 1024 wide characters, terminator included, bounds what this variant can
    // show; the body that is sent does not depend on it.
    wchar_t wide[1024] = {};
    Utf8ToWide(text.c_str(), wide, 1024);
    GetLogger()->Debug(L"Build Msg=\n%s", wide);
  }
}

// The common end of every builder. Size checks come before the first write, so a body that is too
// long leaves the buffer and outLength as they were. capacity is the space behind the frame
// header, not the size of the whole frame.
int BuildBody(const BodyLayout& layout, uint8_t* body, int capacity, int* outLength, const BuildOptions& options) {
  if (body == nullptr || outLength == nullptr || capacity <= 0) return -1;
  const std::string text = PrintBody(layout);
  const int textLength = static_cast<int>(text.size());
  // The extra 1 is the terminator, which is copied along with the text. With a capacity of 100, a
  // text of 99 bytes passes and one of 100 is refused.
  if (textLength + 1 > std::min(capacity, kMaxMsgTextSize)) {
    GetLogger()->Error(L"%s:%S body of %d bytes is too long.", L"CMsgHandle::BuildBody", layout.type.c_str(),
                       textLength);
    return -1;
  }
  // The builders that never encrypt leave mac null, so their level has no effect here.
  const bool encrypt = options.mac != nullptr && options.level >= 2;
  // Level 3 with an empty MAC still encrypts, but without the header. Levels above 3 also encrypt
  // without it.
  const bool withHeader = encrypt && options.level == 3 && !options.mac->IsEmpty();
  // The encrypted form can be longer than the text because of padding and the optional header, so
  // a text that passed the first check can still fail this one. It has to be checked before
  // encrypting, which writes into the same buffer.
  if (encrypt && AesPaddedLength(textLength) + 1 + (withHeader ? kAesBodyHeaderSize : 0) > capacity) {
    GetLogger()->Error(L"%s:%S body of %d bytes is too long.", L"CMsgHandle::BuildBody", layout.type.c_str(),
                       textLength);
    return -1;
  }
  // The plain text goes into the output buffer first because encryption then reads from and writes
  // to that same buffer.
  std::memcpy(body, text.c_str(), text.size() + 1);
  *outLength = textLength;
  // Written from the plain text before encryption, so the line appears even when the encryption
  // that follows fails.
  LogBuiltBody(options, text);
  if (encrypt) {
    // Source and destination are the same buffer, and outLength already holds the plain length
    // when it is handed over.
    const int result = EncryptMsgText(reinterpret_cast<const char*>(body), body, *options.mac, outLength,
                                      withHeader ? 1 : 0);
    // By now body and outLength have been changed, so after -1 the caller must not use either of
    // them.
    if (result != 0) return -1;
  }
  return 0;
}

// Records hold these values as signed 32-bit integers, but the body carries them unsigned: -1 is
// written as 4294967295.
std::string Unsigned(int32_t value) { return std::to_string(static_cast<uint32_t>(value)); }

// Each used entry becomes an element with the same name, Item, in array order. The first empty
// entry ends the list, so with "a", "b", "", "d" only "a" and "b" are sent; callers must fill the
// array without gaps.
std::vector<XmlField> ItemFields(const ConfigItems& items) {
  std::vector<XmlField> fields;
  for (int i = 0; i < kConfigItemCount && items[i][0] != 0; ++i) fields.push_back({"Item", Text(items[i])});
  return fields;
}

// Status requests carry a SrvName in place of Params.
BodyLayout StatusRequestLayout(const char* type, const wchar_t* protocal) {
  BodyLayout layout;
  layout.type = type;
  // The caller passes a bare pointer, so the field size from the records is used as the limit;
  // longer text is cut there.
  layout.protocal = Text(protocal, kMsgProtocalSize);
  layout.srvName = "ORVO";
  return layout;
}

// Layout for messages whose only content is one address. protocal stays unset, so these bodies
// have no Protocal element.
BodyLayout UrlLayout(const char* type, const wchar_t* url) {
  BodyLayout layout;
  layout.type = type;
  layout.params = {{"Url", Text(url, kMsgUrlSize)}};
  return layout;
}

// The message type comes from the record and not from the builder, so the caller must have set
// info.Type to match the builder it calls.
BodyLayout EmergencyLayout(const EmergencyParams& info, std::vector<XmlField> params) {
  BodyLayout layout;
  layout.type = Text(info.Type);
  layout.protocal = Text(info.Protocal);
  layout.params = std::move(params);
  return layout;
}

// ----------------------------------------------------------------- parsing

// One child of <Params> and the field it fills: a text of `size` characters
// or an integer. `emptyText` is stored when the element is present but
// holds no text.
struct ParamBinding {
  // Compared exactly with the element name, case included.
  const char* name;
  // Points into the caller's record. A binding sets either text with size or number, and ParseBody
  // takes the text path whenever number is null.
  wchar_t* text = nullptr;
  int size = 0;
  int32_t* number = nullptr;
  const wchar_t* emptyText = nullptr;
};

template <size_t N>
ParamBinding TextParam(const char* name, wchar_t (&field)[N], const wchar_t* emptyText = nullptr) {
  // The deduced size counts the terminator, so it can be passed on as the full capacity of the
  // field.
  return ParamBinding{name, field, static_cast<int>(N), nullptr, emptyText};
}
ParamBinding IntParam(const char* name, int32_t& field) { return ParamBinding{name, nullptr, 0, &field, nullptr}; }

// kDevice uses the MAC given to the parser, kBuiltIn needs no MAC, and kAlarm takes its MAC from
// GetAlarmKeyMac whatever the parser was given.
enum class BodyKey { kDevice, kBuiltIn, kAlarm };
// The level for the received body; it applies to plain bodies only. The messages about failed
// parsing go out at Error level independently of it.
enum class BodyLog { kNone, kDebug, kError };

struct ParseOptions {
  const wchar_t* name;       // "CMsgHandle::Parse..." for the failure texts
  BodyKey key = BodyKey::kDevice;
  // Set by the parsers that take no encryptMode; it makes ParseBody decrypt although they pass
  // mode 0.
  bool alwaysDecrypt = false;
  BodyLog log = BodyLog::kNone;
  wchar_t* protocal = nullptr;  // where <Msg><Protocal> goes, if anywhere
  bool logged = true;           // whether the body and a failure to read it are logged
};

// Decimal integer as atoi reads it (white space, sign, digits), held to the
// int range instead of overflowing.
int32_t ReadInt(const char* text) {
  // An element without text arrives as null and reads as 0, the same as text with no digits.
  if (text == nullptr) return 0;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  // Only one sign is taken, so "--5" reads as 0.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Stopping here keeps the 64-bit value from overflowing on long digit strings. The limit is
    // one above INT_MAX so that "-2147483648" still reads exactly. For "99999999999" the loop
    // stops at 9999999999 and the clamp below gives 2147483647.
    if (value > static_cast<int64_t>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// Clears the whole field first, so null text leaves it empty and a repeated element leaves no rest
// of a longer earlier value.
void StoreText(const char* text, wchar_t* field, int size) {
  std::fill(field, field + size, L'\0');
  if (text != nullptr) Utf8ToWide(text, field, size);
}

// The body as a terminated text: a private copy, decrypted when asked.
// Empty optional when decryption fails.
std::optional<std::string> BodyText(const uint8_t* body, int length, bool decrypt, BodyKey key, const CString& mac) {
  // One byte more than the body, all zero, so a plain body is terminated even when the frame
  // carries no zero byte: 5 body bytes go into a buffer of 6.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  if (!decrypt) {
    std::memcpy(text.data(), body, static_cast<size_t>(length));
  } else {
    int result = -1;
    switch (key) {
      case BodyKey::kDevice:
        result = DecryptMsgText(body, text.data(), mac, length);
        break;
      case BodyKey::kBuiltIn:
        result = DecryptMsgTextDefault(body, text.data(), length);
        break;
      case BodyKey::kAlarm:
        // The mac argument is not used here, so the sender's MAC has no influence on how an alarm
        // is decrypted.
        result = DecryptMsgText(body, text.data(), CString(GetAlarmKeyMac()), length);
        break;
    }
    if (result != 0) return std::nullopt;
  }
  // Cuts the text at the first zero byte, dropping the spare terminator and anything behind an
  // earlier zero.
  text.resize(std::strlen(text.c_str()));
  return text;
}

void LogBodyText(BodyLog level, const std::string& text) {
  if (level == BodyLog::kNone) return;
  std::wstring wide = Utf8ToWString(text);
  // Keeps the logged text to kMaxMsgTextSize - 1 characters, because a received body may be longer
  // than the limit for built ones.
  if (wide.size() >= static_cast<size_t>(kMaxMsgTextSize)) wide.resize(kMaxMsgTextSize - 1);
  if (level == BodyLog::kError) {
    GetLogger()->Error(L"szText=%s", wide.c_str());
  } else {
    GetLogger()->Debug(L"szText=%s", wide.c_str());
  }
}

// The common end of every parser. Every -1 is returned before the first field is written, so a
// failed parse leaves the record as the parser cleared it. Elements missing from the body keep
// their cleared value and are no error.
int ParseBody(const uint8_t* body, int length, const CString& mac, int encryptMode, const ParseOptions& options,
              std::initializer_list<ParamBinding> params) {
  // bodyLength comes from the frame header, so it is checked before it sizes a buffer or a copy.
  // Zero passes here and fails later, since TinyXML reports an empty document as an error.
  if (body == nullptr || length < 0 || length > kMaxFrameSize - kFrameHeaderSize) return -1;
  // The same threshold as in IsPlainDeviceMsg; change both together.
  const bool decrypt = options.alwaysDecrypt || encryptMode >= 2;
  const std::optional<std::string> text = BodyText(body, length, decrypt, options.key, mac);
  if (!text) {
    if (options.logged) GetLogger()->Error(L"%s:XML LoadBuffer failed.", options.name);
    return -1;
  }
  // A decrypted body is never written to the log.
  if (!decrypt && options.logged) LogBodyText(options.log, *text);

  TiXmlDocument doc;
  // The encoding is given explicitly, so TinyXML reads the text as UTF-8 whatever the XML
  // declaration says.
  doc.Parse(text->c_str(), nullptr, TIXML_ENCODING_UTF8);
  // Also stops a body that decrypted without an error but did not yield XML.
  if (doc.Error()) {
    if (options.logged) GetLogger()->Error(L"%s:XML LoadBuffer failed.", options.name);
    return -1;
  }
  const TiXmlElement* root = doc.RootElement();
  // Reached by text that parses but holds no element, for example a declaration alone.
  if (root == nullptr) {
    if (options.logged) GetLogger()->Error(L"%s: ROOT Node is NULL", options.name);
    return -1;
  }
  if (std::strcmp(root->Value(), "Msg") != 0) {
    if (options.logged) GetLogger()->Error(L"%s: mismatched %s", options.name, L"Msg");
    return -1;
  }
  // Protocal and Params may come in either order, and a repeated element overwrites what the
  // earlier one stored. Other children are skipped. Type is among them and is not compared with
  // anything, so choosing the right parser is up to the caller.
  for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const char* name = child->Value();
    if (std::strcmp(name, "Protocal") == 0) {
      if (options.protocal != nullptr) StoreText(child->GetText(), options.protocal, kMsgProtocalSize);
    } else if (std::strcmp(name, "Params") == 0) {
      for (const TiXmlElement* param = child->FirstChildElement(); param; param = param->NextSiblingElement()) {
        // The search goes on after a match, so one element could fill several fields. Several
        // names may also share one field, as in ParseEmergencyCloseDoorAckMsg.
        for (const ParamBinding& binding : params) {
          if (std::strcmp(param->Value(), binding.name) != 0) continue;
          const char* value = param->GetText();
          if (binding.number != nullptr) {
            *binding.number = ReadInt(value);
          } else if (value == nullptr && binding.emptyText != nullptr) {
            StoreText(WStringToUtf8(binding.emptyText).c_str(), binding.text, binding.size);
          } else {
            StoreText(value, binding.text, binding.size);
          }
        }
      }
    }
  }
  return 0;
}

// Resets a record to its default state, so values from an earlier message cannot show through
// where the new body lacks an element.
template <typename Record>
void Clear(Record* record) {
  *record = Record{};
}

}  // namespace

// A function-local static is created on the first call, and C++ makes that creation thread-safe.
CMsgHandle* CMsgHandle::GetInstance() {
  static CMsgHandle instance;
  return &instance;
}

// Tells whether a received message will be read without decryption. The cases listed must match
// the parsers that set alwaysDecrypt; a new parser of that kind needs its case here.
bool IsPlainDeviceMsg(int id, int encryptMode) {
  switch (id) {
    case MSG_FROM_DEVICE_SYNC_ACTIVITY:
    case MSG_FROM_DEVICE_REPORT_MOBILE_ACCESS:
    case MSG_FROM_DEVICE_SYNC_MOBILE_ACCESS:
    case MSG_FROM_DEVICE_ANTIPASSBACK_REQUEST_OPEN_DOOR:
      return false;  // parsed as encrypted whatever the frame says
    default:
      return encryptMode < 2;
  }
}

// ------------------------------------------------------------------ builders

int CMsgHandle::BuildRequestConnectionMsg(uint8_t* body, int capacity, const RequestConnectionInfo* info,
                                          int* outLength, int /*level*/) {
  // Checked before the layout is filled, because that already reads from info. BuildBody checks
  // outLength and capacity.
  if (body == nullptr || info == nullptr) return -1;
  BodyLayout layout;
  layout.type = "RequestConnection";
  layout.protocal = Text(info->Protocal);
  // Force is reduced to "1" or "0", so any non-zero value is sent as "1".
  layout.params = {{"IP", Text(info->IP)},
                   {"Port", Unsigned(info->Port)},
                   {"Force", info->Force != 0 ? "1" : "0"},
                   {"HeartBeatPeriod", Unsigned(info->HeartBeatPeriod)}};
  // Empty options leave mac null, which is what keeps this body plain at every level.
  return BuildBody(layout, body, capacity, outLength, {});
}

int CMsgHandle::BuildRequestStatusMsg(uint8_t* body, int capacity, const wchar_t* protocal, int* outLength,
                                      int /*level*/) {
  if (body == nullptr || protocal == nullptr) return -1;
  return BuildBody(StatusRequestLayout("RequestStatus", protocal), body, capacity, outLength, {});
}

int CMsgHandle::BuildRequestDoorStatusMsg(uint8_t* body, int capacity, const wchar_t* protocal, int* outLength,
                                          int /*level*/) {
  if (body == nullptr || protocal == nullptr) return -1;
  return BuildBody(StatusRequestLayout("RequestDoorStatus", protocal), body, capacity, outLength, {});
}

int CMsgHandle::BuildUpdateConfigMsg(uint8_t* body, int capacity, const UpdateConfigInfo* info, int* outLength,
                                     const CString& mac, int level) {
  if (body == nullptr || info == nullptr) return -1;
  BodyLayout layout;
  layout.type = "UpdateConfig";
  layout.protocal = Text(info->Protocal);
  layout.params = ItemFields(info->Items);
  // No log choice is given, so this body is not written to the log.
  return BuildBody(layout, body, capacity, outLength, {&mac, level});
}

int CMsgHandle::BuildRemoteControlMsgEx(uint8_t* body, int capacity, const RemoteControlInfo* info, int* outLength,
                                        const CString& mac, int level) {
  if (body == nullptr || info == nullptr) return -1;
  BodyLayout layout;
  // The type is taken from the record, so one builder serves every kind of remote control command;
  // the caller must set it.
  layout.type = Text(info->Type);
  layout.protocal = Text(info->Protocal);
  layout.params = ItemFields(info->Items);
  return BuildBody(layout, body, capacity, outLength,
                   {&mac, level, BuildLog::kBuildIs, L"CMsgHandle::BuildRemoteControlMsgEx"});
}

int CMsgHandle::BuildAckMsg(uint8_t* body, int capacity, const AckInfo* info, int* outLength, const CString& mac,
                            int level) {
  if (body == nullptr || info == nullptr) return -1;
  BodyLayout layout;
  layout.type = "Ack";
  layout.protocal = Text(info->Protocal);
  layout.params = {{"MsgID", Text(info->MsgID)},
                   {"MsgCRC", Text(info->MsgCRC)},
                   {"Result", Text(info->Result)},
                   {"Info", Text(info->Info)},
                   {"MsgSeq", Text(info->MsgSeq)}};
  return BuildBody(layout, body, capacity, outLength, {&mac, level});
}

int CMsgHandle::BuildKeySendMsg(uint8_t* body, int capacity, const KeySendMsgInfo* info, int* outLength,
                                const CString& mac, int level) {
  if (body == nullptr || info == nullptr) return -1;
  BodyLayout layout;
  layout.type = "KeySend";
  layout.protocal = Text(info->Protocal);
  // One row per file: its two element names and the record part that holds the values. The
  // reference avoids copying each part and is valid because info outlives the call. To add a file,
  // add a row.
  const struct {
    const char* url;
    const char* md5;
    const KeySendUrlInfo& file;
  } files[] = {
      {"PrikeyUrl", "PrikeyMD5", info->Prikey},
      {"RfidUrl", "RfidMD5", info->Rfid},
      {"ConfigUrl", "ConfigMD5", info->Config},
      {"AddrUrl", "AddrMD5", info->Addr},
      {"AdModuleUrl", "AdModuleMD5", info->AdModule},
      {"RemotePhonebookUrl", "RemotePhonebookMD5", info->RemotePhonebook},
      {"FaceidUrl", "FaceidMD5", info->Faceid},
      {"FPUrl", "FPMD5", info->FP},
      {"ACMetaUrl", "ACMetaMD5", info->ACMeta},
      {"ACInfoUrl", "ACInfoMD5", info->ACInfo},
      {"ScheduleUrl", "ScheduleMD5", info->Schedule},
      {"TzUrl", "TzMD5", info->Tz},
      {"TzDataUrl", "TzDataMD5", info->TzData},
  };
  // Every row is written whether or not its fields are filled, so the body always holds 13 pairs,
  // 26 elements, in table order; an unused file shows up as two empty elements.
  for (const auto& file : files) {
    layout.params.push_back({file.url, Text(file.file.Url)});
    layout.params.push_back({file.md5, Text(file.file.MD5)});
  }
  return BuildBody(layout, body, capacity, outLength, {&mac, level});
}

int CMsgHandle::BuildRequestPersonelDataMsg(uint8_t* body, int capacity, const wchar_t* url, int* outLength,
                                            const CString& mac, int level) {
  if (body == nullptr || url == nullptr) return -1;
  // This layout is logged at Debug level through kBuildMsg, so no builder name is needed.
  return BuildBody(UrlLayout("RequestPersonelData", url), body, capacity, outLength,
                   {&mac, level, BuildLog::kBuildMsg});
}

int CMsgHandle::BuildSyncPersonelDataMsg(uint8_t* body, int capacity, const wchar_t* url, int* outLength,
                                         const CString& mac, int level) {
  if (body == nullptr || url == nullptr) return -1;
  return BuildBody(UrlLayout("SyncPersonelData", url), body, capacity, outLength, {&mac, level, BuildLog::kBuildMsg});
}

int CMsgHandle::BuildRequestFingerPrintMsg(uint8_t* body, int capacity, const wchar_t* url, int* outLength,
                                           const CString& mac, int level) {
  if (body == nullptr || url == nullptr) return -1;
  return BuildBody(UrlLayout("RequestFingerPrint", url), body, capacity, outLength,
                   {&mac, level, BuildLog::kBuildMsg});
}

int CMsgHandle::BuildSyncFingerPrintMsg(uint8_t* body, int capacity, const wchar_t* url, int* outLength,
                                        const CString& mac, int level) {
  if (body == nullptr || url == nullptr) return -1;
  return BuildBody(UrlLayout("SyncFingerPrint", url), body, capacity, outLength, {&mac, level, BuildLog::kBuildMsg});
}

int CMsgHandle::BuildNotifyAttendanceSrvMsg(uint8_t* body, int capacity, const wchar_t* service, int* outLength,
                                            const CString& mac, int level) {
  if (body == nullptr || service == nullptr) return -1;
  BodyLayout layout;
  layout.type = "NotifyAttendanceService";
  // The service argument is a bare pointer, so the limit is passed by hand instead of being
  // deduced from an array.
  layout.params = {{"Service", Text(service, kMsgServiceAddressSize)}};
  return BuildBody(layout, body, capacity, outLength, {&mac, level, BuildLog::kBuildMsg});
}

int CMsgHandle::BuildRequestEmergencyKeepOpenDoorMsg(uint8_t* body, int capacity, const EmergencyParams* info,
                                                     int* outLength, const CString& mac, int level) {
  if (body == nullptr || info == nullptr) return -1;
  // The body has two Type elements: the one directly under Msg holds info->Type, and the one
  // inside Params holds info->DoorType.
  const BodyLayout layout = EmergencyLayout(*info, {{"MsgUUID", Text(info->MsgUUID)},
                                                    {"Initiator", Text(info->Initiator)},
                                                    {"Type", Text(info->DoorType)},
                                                    {"Relay", Text(info->Relay)},
                                                    {"SecurityRelay", Text(info->SecurityRelay)}});
  return BuildBody(layout, body, capacity, outLength,
                   {&mac, level, BuildLog::kBuildIs, L"CMsgHandle::BuildRequestEmergencyKeepOpenDoorMsg"});
}

int CMsgHandle::BuildRequestEmergencyCloseDoorMsg(uint8_t* body, int capacity, const EmergencyParams* info,
                                                  int* outLength, const CString& mac, int level) {
  if (body == nullptr || info == nullptr) return -1;
  // Unlike the keep-open request, this one sends no Type inside Params, so DoorType is ignored.
  const BodyLayout layout = EmergencyLayout(*info, {{"MsgUUID", Text(info->MsgUUID)},
                                                    {"Initiator", Text(info->Initiator)},
                                                    {"Relay", Text(info->Relay)},
                                                    {"SecurityRelay", Text(info->SecurityRelay)}});
  return BuildBody(layout, body, capacity, outLength,
                   {&mac, level, BuildLog::kBuildIs, L"CMsgHandle::BuildRequestEmergencyCloseDoorMsg"});
}

int CMsgHandle::BuildRequestEmergencyLockDownMsg(uint8_t* body, int capacity, const EmergencyParams* info,
                                                 int* outLength, const CString& mac, int level) {
  if (body == nullptr || info == nullptr) return -1;
  // This request is identified by SeqID, where the keep-open and close requests use MsgUUID.
  const BodyLayout layout = EmergencyLayout(
      *info, {{"SeqID", Text(info->SeqID)}, {"Relay", Text(info->Relay)}, {"SecurityRelay", Text(info->SecurityRelay)}});
  return BuildBody(layout, body, capacity, outLength,
                   {&mac, level, BuildLog::kBuildIs, L"CMsgHandle::BuildRequestEmergencyLockDownMsg"});
}

int CMsgHandle::BuildResponseAntipassbackOpenDoorMsg(uint8_t* body, int capacity,
                                                     const AntipassbackResponseInfo* info, int* outLength,
                                                     const CString& mac, int level, bool logged) {
  if (body == nullptr || info == nullptr) return -1;
  BodyLayout layout;
  layout.type = "ResponseAntipassbackOpenDoor";
  // Result works like an error code: "0" means the door may open and "1" means it may not.
  // AccessMode is written as a signed number, and no Protocal element is sent.
  layout.params = {{"TraceID", Text(info->TraceID)},
                   {"Result", info->Allowed ? "0" : "1"},
                   {"AccessMode", std::to_string(info->AccessMode)},
                   {"PersonnelID", Text(info->PersonnelID)}};
  return BuildBody(layout, body, capacity, outLength, {&mac, level, logged ? BuildLog::kBuildMsg : BuildLog::kNone});
}

// ------------------------------------------------------------------- parsers

int CMsgHandle::ParseAckMsg(const uint8_t* body, AckInfo* out, const CString& mac, int bodyLength, int encryptMode,
                            bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  // The null check must come first because this writes through out. After a null argument the
  // record is therefore untouched, while after any later failure it is cleared.
  Clear(out);
  return ParseBody(body, bodyLength, mac, encryptMode,
                   {.name = L"CMsgHandle::ParseAckMsg", .protocal = out->Protocal, .logged = logged},
                   {TextParam("MsgID", out->MsgID), TextParam("MsgCRC", out->MsgCRC), TextParam("Result", out->Result),
                    TextParam("Info", out->Info)});
}

int CMsgHandle::ParseReportStatusMsg(const uint8_t* body, DeviceStatusInfo* out, int bodyLength, int encryptMode,
                                     bool logged, bool logBody) {
  if (body == nullptr || out == nullptr) return -1;
  Clear(out);
  // The sender's MAC is itself one of the fields read here, so decryption uses the built-in key
  // and the empty CString is only a placeholder. With logBody false, failures are still logged as
  // long as logged is true.
  return ParseBody(
      body, bodyLength, CString(), encryptMode,
      {.name = L"CMsgHandle::ParseReportStatusMsg",
       .key = BodyKey::kBuiltIn,
       .log = logBody ? BodyLog::kDebug : BodyLog::kNone,
       .protocal = out->Protocal,
       .logged = logged},
      {TextParam("DeviceID", out->DeviceID), TextParam("Extension", out->Extension),
       TextParam("DownloadServer", out->DownloadServer), TextParam("UploadServer", out->UploadServer, L"tftp://"),
       TextParam("Type", out->Type), TextParam("IP", out->IP), TextParam("SM", out->SM), TextParam("GW", out->GW),
       TextParam("DNS1", out->DNS1), TextParam("DNS2", out->DNS2), TextParam("MAC", out->MAC),
       TextParam("Status", out->Status), TextParam("SWVer", out->SWVer), TextParam("HWVer", out->HWVer),
       TextParam("PrikeyMD5", out->PrikeyMD5), TextParam("RfidMD5", out->RfidMD5),
       TextParam("AddrMD5", out->AddrMD5), TextParam("ConfigMD5", out->ConfigMD5),
       TextParam("AdModuleMD5", out->AdModuleMD5), TextParam("RemotePhonebookMD5", out->RemotePhonebookMD5),
       TextParam("FaceidMD5", out->FaceidMD5), TextParam("FPMD5", out->FPMD5), TextParam("AuthCode", out->AuthCode),
       TextParam("ACInfoMD5", out->ACInfoMD5), TextParam("ACMetaMD5", out->ACMetaMD5),
       TextParam("ScheduleMD5", out->ScheduleMD5), TextParam("ModelName", out->ModelName),
       IntParam("NodeappVer", out->NodeappVer), IntParam("Arming", out->Arming)});
}

void CMsgHandle::LogReportStatusBody(const uint8_t* body, int bodyLength, int encryptMode) {
  // The same length limits as in ParseBody, and encrypted bodies are skipped, so only text that
  // was sent in the clear reaches the log.
  if (body == nullptr || bodyLength < 0 || bodyLength > kMaxFrameSize - kFrameHeaderSize || encryptMode >= 2) return;
  std::string text(reinterpret_cast<const char*>(body), static_cast<size_t>(bodyLength));
  text.resize(std::strlen(text.c_str()));  // as the parser reads it: up to the first zero byte
  LogBodyText(BodyLog::kDebug, text);
}

int CMsgHandle::ParseBootupMsg(const uint8_t* body, BootupInfo* out, int bodyLength, int encryptMode, bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  Clear(out);
  // Uses the built-in key, as status reports do, since this parser is given no MAC. The body
  // itself is not logged.
  return ParseBody(body, bodyLength, CString(), encryptMode,
                   {.name = L"CMsgHandle::ParseBootupMsg",
                    .key = BodyKey::kBuiltIn,
                    .protocal = out->Protocal,
                    .logged = logged},
                   {TextParam("IP", out->IP), IntParam("Port", out->Port)});
}

int CMsgHandle::ParseAlarmMsg(const uint8_t* body, AlarmInfo* out, const CString& mac, int bodyLength,
                              int encryptMode, bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  Clear(out);
  // mac is passed on, but the kAlarm key choice means it does not take part in decryption.
  return ParseBody(body, bodyLength, mac, encryptMode,
                   {.name = L"CMsgHandle::ParseAlarmMsg", .key = BodyKey::kAlarm, .log = BodyLog::kDebug,
                    .protocal = out->Protocal, .logged = logged},
                   {TextParam("MsgSeq", out->MsgSeq), IntParam("ID", out->ID), TextParam("Type", out->Type),
                    TextParam("FromName", out->FromName), TextParam("ToName", out->ToName),
                    TextParam("From", out->From), TextParam("To", out->To), TextParam("Time", out->Time),
                    TextParam("Priority", out->Priority), IntParam("AlarmCode", out->AlarmCode),
                    IntParam("SendToMngCenter", out->SendToMngCenter)});
}

int CMsgHandle::ParseReportActivity(const uint8_t* body, ActivityInfo* out, const CString& mac, int bodyLength,
                                    int encryptMode, bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  Clear(out);
  // No key is named, so the default applies and an encrypted body is decrypted with the given MAC.
  // Type and Time are read as integers here, so text without leading digits becomes 0.
  return ParseBody(body, bodyLength, mac, encryptMode,
                   {.name = L"CMsgHandle::ParseReportActivity",
                    .log = BodyLog::kDebug,
                    .protocal = out->Protocal,
                    .logged = logged},
                   {IntParam("Type", out->Type), TextParam("PicName", out->PicName),
                    TextParam("Initiator", out->Initiator), TextParam("User", out->User),
                    TextParam("PerID", out->PerID), TextParam("Relay", out->Relay),
                    TextParam("SecurityRelay", out->SecurityRelay), IntParam("Response", out->Response),
                    IntParam("Seq", out->Seq), IntParam("Time", out->Time), IntParam("AccessMode", out->AccessMode)});
}

int CMsgHandle::ParseQZCSAckMsg(const uint8_t* body, QZCSAckInfo* out, const CString& mac, int bodyLength,
                                int encryptMode, bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  Clear(out);
  // No protocal target is set, so a Protocal element in the body is skipped.
  return ParseBody(body, bodyLength, mac, encryptMode,
                   {.name = L"CMsgHandle::ParseQZCSAckMsg", .log = BodyLog::kDebug, .logged = logged},
                   {TextParam("MsgID", out->MsgID), TextParam("Type", out->Type), TextParam("TraceID", out->TraceID),
                    TextParam("Result", out->Result), TextParam("Info", out->Info)});
}

int CMsgHandle::ParseRequestACIDMsg(const uint8_t* body, ACIDRequestInfo* out, const CString& mac, int bodyLength,
                                    int encryptMode, bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  Clear(out);
  return ParseBody(body, bodyLength, mac, encryptMode,
                   {.name = L"CMsgHandle::ParseRequestACIDMsg", .log = BodyLog::kDebug, .logged = logged},
                   {IntParam("Count", out->Count), TextParam("ACID", out->ACID)});
}

int CMsgHandle::ParseSyncActivityMsg(const uint8_t* body, SyncActivityInfo* out, const CString& mac,
                                     int bodyLength, bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  Clear(out);
  // The 0 stands for a frame mode this parser does not receive; alwaysDecrypt overrides it. Since
  // the body is always decrypted, it is never logged.
  return ParseBody(body, bodyLength, mac, 0,
                   {.name = L"CMsgHandle::ParseSyncActivityMsg", .alwaysDecrypt = true, .logged = logged},
                   {IntParam("Seq", out->Seq), TextParam("FileName", out->FileName),
                    TextParam("FileMD5", out->FileMD5)});
}

int CMsgHandle::ParseReportMobileAccessMsg(const uint8_t* body, MobileAccessReportInfo* out, const CString& mac,
                                           int bodyLength, bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  Clear(out);
  return ParseBody(body, bodyLength, mac, 0,
                   {.name = L"CMsgHandle::ParseReportMobileAccessMsg", .alwaysDecrypt = true, .logged = logged},
                   {TextParam("PIN", out->PIN), IntParam("Status", out->Status), TextParam("MsgSeq", out->MsgSeq)});
}

int CMsgHandle::ParseSyncMobileAccessMsg(const uint8_t* body, MobileAccessSyncInfo* out, const CString& mac,
                                         int bodyLength, bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  Clear(out);
  return ParseBody(body, bodyLength, mac, 0,
                   {.name = L"CMsgHandle::ParseSyncMobileAccessMsg", .alwaysDecrypt = true, .logged = logged},
                   {TextParam("FileName", out->FileName), TextParam("MD5", out->MD5),
                    TextParam("MsgSeq", out->MsgSeq)});
}

int CMsgHandle::ParseAntipassbackRequestOpenDoorMsg(const uint8_t* body, AntipassbackRequestInfo* out,
                                                    const CString& mac, int bodyLength, bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  Clear(out);
  // One of the four parsers that IsPlainDeviceMsg lists as never plain.
  return ParseBody(body, bodyLength, mac, 0,
                   {.name = L"CMsgHandle::ParseAntipassbackRequestOpenDoorMsg",
                    .alwaysDecrypt = true,
                    .logged = logged},
                   {TextParam("TraceID", out->TraceID), TextParam("PersonnelID", out->PersonnelID),
                    IntParam("AccessMode", out->AccessMode)});
}

int CMsgHandle::ParseEmergencyCloseDoorAckMsg(const uint8_t* body, EmergencyAckInfo* out, const CString& mac,
                                              int bodyLength, int encryptMode, bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  Clear(out);
  // MsgUUID and SeqID both fill EventID, because close requests carry the one and lockdown
  // requests the other. Should a body hold both, the one that comes later in it is kept.
  return ParseBody(body, bodyLength, mac, encryptMode,
                   {.name = L"CMsgHandle::ParseEmergencyCloseDoorAckMsg", .log = BodyLog::kDebug, .logged = logged},
                   {TextParam("MsgUUID", out->EventID), TextParam("SeqID", out->EventID),
                    TextParam("Relay", out->Relay), TextParam("SecurityRelay", out->SecurityRelay)});
}

int CMsgHandle::ParseReportInputStatusMsg(const uint8_t* body, InputStatusInfo* out, const CString& mac,
                                          int bodyLength, int encryptMode, bool logged) {
  if (body == nullptr || out == nullptr) return -1;
  // DeviceID is not in the body; it is saved across the clearing so that a value set by the caller
  // before the call survives, also when parsing fails.
  const int32_t deviceId = out->DeviceID;
  Clear(out);
  out->DeviceID = deviceId;
  // A plain body is logged at Error level here, where other parsers use Debug.
  return ParseBody(body, bodyLength, mac, encryptMode,
                   {.name = L"CMsgHandle::ParseReportInputStatusMsg",
                    .log = BodyLog::kError,
                    .protocal = out->Protocal,
                    .logged = logged},
                   {TextParam("Input", out->Input)});
}

// Fills MsgID and MsgCRC from the raw frame, replacing what they held. ParseAckMsg clears its
// record, so when both work on the same record this must run after it. The frame must hold a
// complete header.
void SetAckFrameFields(AckInfo* ack, const uint8_t* frame) {
  if (ack == nullptr || frame == nullptr) return;
  const FrameHeader header = ReadFrameHeader(frame);
  // Bytes 2 and 3 are joined with the low byte first: 0x34 followed by 0x12 gives 0x1234.
  const unsigned crcLittleEndian = frame[2] | (frame[3] << 8);
  swprintf(ack->MsgID, std::size(ack->MsgID), L"%04X", static_cast<unsigned>(header.messageWord));
  // Four upper-case hex digits with leading zeros, so 0x0A becomes "000A". A 16-bit value never
  // needs more than four.
  swprintf(ack->MsgCRC, std::size(ack->MsgCRC), L"%04X", crcLittleEndian);
}
