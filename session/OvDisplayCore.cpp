#include "session/OvDisplayCore.h"

#include "capture/ICaptureControl.h"
#include "capture/OvCapture.h"
#include "core/Logger.h"

OvDisplayCore* g_displayCore = nullptr;

void OvDisplayCore::ConnectDisplay(uint32_t address) {
  m_keepTopology = false;
  m_receiverAddress = address;
}

void OvDisplayCore::SetWiredMode(bool wired) {
  if (m_capture != nullptr) m_capture->SetWiredMode(wired);
  m_wiredMode = wired;
  m_captureSettingsChanged = true;
}

void OvDisplayCore::MapCursorPosition(int& x, int& y, bool toStream) {
  int encoderWidth = m_encoderWidth.load(), encoderHeight = m_encoderHeight.load();
  if (encoderWidth <= 0 || encoderHeight <= 0) return;
  int captureWidth = OvCapture::GetFrameWidth(), captureHeight = OvCapture::GetFrameHeight();
  if (captureWidth <= 0 || captureHeight <= 0) return;
  if (encoderWidth == captureWidth && encoderHeight == captureHeight) return;
  if (toStream) {
    x = static_cast<int>(static_cast<int64_t>(x) * encoderWidth / captureWidth);
    y = static_cast<int>(static_cast<int64_t>(y) * encoderHeight / captureHeight);
  } else {
    x = static_cast<int>(static_cast<int64_t>(captureWidth) * x / encoderWidth);
    y = static_cast<int>(static_cast<int64_t>(captureHeight) * y / encoderHeight);
  }
}

void OvDisplayCore::RequestStreaming(int splitCount, int position) {
  LOG_INFO(">>> request stream, split count: " << splitCount << ", position: " << position);
}

void OvDisplayCore::SetFrameRate30() {
  m_frameRate = 30;
  m_captureSettingsChanged = true;
}

void OvDisplayCore::GetFrameSize(int* width, int* height) {
  *width = m_frameWidth;
  *height = m_frameHeight;
}

int OvDisplayCore::GetCaptureMode() { return m_capture != nullptr ? m_capture->GetCaptureMode() : 0; }
