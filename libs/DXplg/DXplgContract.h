// What "DXplg.dll" and the program agree on: the eight entry points, the optional
// "resetplugin" (handle; clears the effect's memory, called only while the host does
// not process the effect), and the window message by which the library tells the
// property window the size its pages need.
//
// The property window's handle passed to "loadplugin" is a QWidget *; the library puts
// its pages into it as child widgets and sends it a TWindowMessageEvent with message
// DxSizeMessage (first parameter the client width, second the height).
#pragma once

#include <QEvent>

#include <cstdint>

using TDxEnumCallback = void (*)(const char *Identifier, const char *Name);

using TDxEnumerate = void (*)(TDxEnumCallback Callback);
using TDxLoadPlugin = intptr_t (*)(void *Window, const char16_t *Identifier, int32_t MaxFrames, int32_t Rate);
using TDxHandleCall = void (*)(intptr_t Handle);
using TDxProcessShortInt = void (*)(intptr_t Handle, int16_t *Buffer, int32_t Frames);
using TDxProcess = void (*)();

// Window messages in Qt: a plain event carrying the message number and its two
// parameters, delivered with QCoreApplication::sendEvent.
constexpr uint32_t DxSizeMessage = 1570;
constexpr uint32_t WmMove = 3;
constexpr uint32_t WmNotify = 78;
constexpr int64_t TcnSelChange = -551;

class TWindowMessageEvent : public QEvent {
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(QEvent::User + 1570);
    TWindowMessageEvent(uint32_t Message, int64_t WParam, int64_t LParam)
        : QEvent(EventType), Message(Message), WParam(WParam), LParam(LParam) {}
    uint32_t Message;
    int64_t WParam;
    int64_t LParam;
};
