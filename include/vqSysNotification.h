// Notifications: experts report events about their items to the framework's sink, which turns
// the experts' item names into item URIs and calls the handlers that clients registered.
#ifndef ZROSTRA_VQSYSNOTIFICATION_H
#define ZROSTRA_VQSYSNOTIFICATION_H

#include "vqSysEnumerators.h"
#include "vqSysUnknown.h"

struct IvqSysExpert;

// The reason of a notification. Its values belong to the experts that raise them; the
// framework passes them through unchanged.
enum vqSysNotifyEventType : int32_t {};

// The framework's sink, handed to every expert that offers IvqSysExpertPlugPlay. An expert may
// call it from any thread; the handlers run synchronously on that thread.
struct IvqSysFrameworkNotificationHandler : IUnknown {
    // `expert` is the reporting expert itself; `itemNames` enumerates its own item names.
    virtual HRESULT NotifyEvent(IvqSysExpert* expert, vqSysNotifyEventType reason,
                                IvqSysEnumStringList* itemNames) = 0;
};

// A client's handler, registered on its framework object for a target item URI. The system
// never asks for it by identifier.
struct IvqSysNotificationHandler : IUnknown {
    // `userContext` is the value given at registration; `itemURIs` enumerates the item URIs of
    // the items concerned.
    virtual HRESULT NotifyOstraEvent(void* userContext, vqSysNotifyEventType reason,
                                     IvqSysEnumStringList* itemURIs) = 0;
};

#endif  // ZROSTRA_VQSYSNOTIFICATION_H
