// Remote input: the touches, clicks and pointer moves a receiver's user
// makes on the shown picture, injected on this desktop.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>

#include "core/JsonRpcWords.h"
#include "core/Logger.h"
#include "core/string_util.h"
#include "receiver/EngineLinks.h"
#include "receiver/JSON_Handler.h"
#include "receiver/JSON_Values.h"

using jsonvalues::Member;
using jsonvalues::ReadInt;
using jsonvalues::ReadString;
using platform::MouseButton;
using platform::TouchContact;

namespace {

// Frame size assumed while there is no session hub.
constexpr int kDefaultFrameWidth = 1024;
constexpr int kDefaultFrameHeight = 768;
constexpr int kWheelNotch = 120;

bool IsWord(const std::string& text, const char* word) { return EqualsNoCase(text, word); }

// Notes a contact going down; false when every slot of the touch device is
// held by another contact, so the receiver cannot grow the table at will.
bool PutContactDown(std::set<int>* down, int id) {
  if (down->count(id) == 0 && down->size() >= static_cast<size_t>(JSONHandler::kMaxTouchContacts)) return false;
  down->insert(id);
  return true;
}

}  // namespace

bool JSONHandler::InitMultitouch() { return m_input->HasTouchInjection() && m_input->InitTouch(kMaxTouchContacts); }

bool JSONHandler::IsTouchReady() {
  if (m_touchReady) return true;
  m_touchReady = InitMultitouch();
  if (!m_touchReady && !m_touchFailureLogged) {
    m_touchFailureLogged = true;
    TOVANA_LOG_AS("[JL_WARN]", "JSONHandler::JSONHandler", "InitMultitouch failed");
  }
  return m_touchReady;
}

void JSONHandler::BindMouseTables() {
  platform::InputInjector* input = m_input.get();
  auto button = [input](MouseButton which) { return [input, which](bool down) { input->Button(which, down); }; };
  m_mouseButtons["left"] = button(MouseButton::kLeft);
  m_mouseButtons["right"] = button(MouseButton::kRight);
  m_mouseButtons["middle"] = button(MouseButton::kMiddle);
  m_mouseButtons["wheel"] = [input](bool down) { input->Wheel(down ? -kWheelNotch : kWheelNotch); };

  auto pressOrRelease = [this](bool down) {
    return [this, down](const std::string& element, int, int) {
      auto handler = m_mouseButtons.find(element);
      if (handler != m_mouseButtons.end()) handler->second(down);
    };
  };
  m_mouseActions["up"] = pressOrRelease(false);
  m_mouseActions["down"] = pressOrRelease(true);
  m_mouseActions["move"] = [input](const std::string&, int dx, int dy) { input->MoveRelative(dx, dy); };
  m_mouseActions["none"] = [](const std::string&, int, int) {};
}

// Picture position to absolute units (0..65535 over the frame), in 64 bits.
// A frame without width or height has no such mapping.
bool JSONHandler::ToAbsolute(int x, int y, int* ax, int* ay) {
  int width = kDefaultFrameWidth, height = kDefaultFrameHeight;
  if (IDisplayHubLink* hub = m_hub.load()) hub->GetFrameSize(&width, &height);
  if (width <= 0 || height <= 0) return false;
  int64_t sx = static_cast<int64_t>(x) * 65535 / width;
  int64_t sy = static_cast<int64_t>(y) * 65535 / height;
  auto clamp32 = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  *ax = clamp32(sx);
  *ay = clamp32(sy);
  return true;
}

void JSONHandler::MousePath(int x, int y, const std::string& status) {
  int ax = 0, ay = 0;
  if (!ToAbsolute(x, y, &ax, &ay)) return;
  if (IDisplayHubLink* hub = m_hub.load()) hub->MapCursorPosition(ax, ay, false);
  m_input->MoveAbsolute(ax, ay);
  if (IsWord(status, kDirectionWords[0])) {
    m_leftButtonHeld = false;
    m_input->Button(MouseButton::kLeft, false);
  }
  if (!m_leftButtonHeld && IsWord(status, kDirectionWords[1])) {
    m_leftButtonHeld = true;
    m_input->Button(MouseButton::kLeft, true);
  }
}

void JSONHandler::OnSendControl(const Json::Value& request, int) {
  const Json::Value* params = Member(request, "params");
  if (params == nullptr || !params->isObject()) {
    if (!IsTouchReady()) MousePath(0, 0, "");
    return;
  }
  int x = 0, y = 0;
  std::string status;
  const Json::Value* points = Member(params, "points");
  if (points == nullptr || !points->isArray()) {
    ReadInt(params, kParamNames[kParamX], &x);
    ReadInt(params, kParamNames[kParamY], &y);
    ReadString(params, kParamNames[kParamStatus], &status);
    MousePath(x, y, status);
    return;
  }

  if (!IsTouchReady()) {
    for (const Json::Value& point : *points) {
      if (point.isNull()) continue;
      ReadInt(point, kParamNames[kParamX], &x);
      ReadInt(point, kParamNames[kParamY], &y);
      ReadString(point, kParamNames[kParamStatus], &status);
      break;
    }
    MousePath(x, y, status);
    return;
  }

  // Contacts that go down or are lifted, latest first; only they are
  // injected. Any other element is carried along uncounted.
  std::deque<TouchContact> counted;
  for (Json::ArrayIndex i = 0; i < points->size(); ++i) {
    const Json::Value& point = (*points)[i];
    if (point.isNull()) continue;
    TouchContact contact;
    contact.id = static_cast<int>(i);
    ReadInt(point, kParamNames[kParamId], &contact.id);
    ReadInt(point, kParamNames[kParamX], &x);
    ReadInt(point, kParamNames[kParamY], &y);
    if (IDisplayHubLink* hub = m_hub.load()) hub->MapCursorPosition(x, y, false);
    contact.x = x;
    contact.y = y;
    ReadString(point, kParamNames[kParamStatus], &status);
    bool down = m_touchContacts.count(contact.id) != 0;
    if (IsWord(status, kDirectionWords[0])) {
      contact.phase = TouchContact::Phase::kUp;
      if (contact.id != -1 && down) counted.push_front(contact);
      m_touchContacts.erase(contact.id);
    } else if (IsWord(status, kDirectionWords[1]) && PutContactDown(&m_touchContacts, contact.id)) {
      contact.phase = down ? TouchContact::Phase::kUpdate : TouchContact::Phase::kDown;
      counted.push_front(contact);
    }
  }
  if (!m_input->HasTouchInjection() || counted.empty()) return;
  std::vector<TouchContact> batch(counted.begin(),
                                  counted.begin() + std::min<size_t>(counted.size(), kMaxTouchContacts));
  m_input->InjectTouch(batch.data(), static_cast<int>(batch.size()));
}

void JSONHandler::OnSendMouse(const Json::Value& request, int) {
  const Json::Value* params = Member(request, "params");
  std::string type, element, status;
  int dx = -1, dy = -1;
  ReadString(params, kParamNames[kParamType], &type);
  ReadInt(params, kParamNames[kParamDx], &dx);
  ReadInt(params, kParamNames[kParamDy], &dy);
  ReadString(params, kParamNames[kParamElement], &element);
  ReadString(params, kParamNames[kParamStatus], &status);
  if (!IsWord(type, kInputKinds[kInputMouse])) return;

  const bool touchDown = m_touchContacts.count(0) != 0;
  bool leftPress =
      IsWord(element, "left") && (IsWord(status, kDirectionWords[1]) || IsWord(status, kDirectionWords[0]));
  if (IsTouchReady() && (touchDown || leftPress)) {
    // A held left button is a touch contact that follows the pointer.
    TouchContact contact;
    contact.id = 0;
    int cx = 0, cy = 0;
    m_input->GetCursorPos(&cx, &cy);
    contact.x = static_cast<int>(std::clamp<int64_t>(int64_t{cx} + dx, INT32_MIN, INT32_MAX));
    contact.y = static_cast<int>(std::clamp<int64_t>(int64_t{cy} + dy, INT32_MIN, INT32_MAX));
    if (IsWord(status, kDirectionWords[0])) {
      contact.phase = TouchContact::Phase::kUp;
      m_touchContacts.erase(contact.id);
    } else if (PutContactDown(&m_touchContacts, contact.id)) {
      contact.phase = touchDown ? TouchContact::Phase::kUpdate : TouchContact::Phase::kDown;
    } else {
      return;  // no slot left for the pointer's contact
    }
    m_input->InjectTouch(&contact, 1);
    return;
  }
  auto action = m_mouseActions.find(status);
  if (action != m_mouseActions.end()) action->second(element, dx, dy);
}

void JSONHandler::OnSendHidDetect(const Json::Value& request, int) {
  const Json::Value* params = Member(request, "params");
  if (params == nullptr || !params->isObject()) return;
  for (int kind : {kInputMouse, kInputTouch, kInputKeyboard, kInputPoint}) {
    std::string word;
    if (ReadString(params, kInputKinds[kind], &word) && (IsWord(word, "activate") || IsWord(word, "plugin"))) {
      SendEnableControl(true);
      return;
    }
  }
}
