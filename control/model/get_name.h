// Printable names of enumerated protocol values.
#ifndef CONTROL_MODEL_GET_NAME_H
#define CONTROL_MODEL_GET_NAME_H

#include "control/model/model_types.h"

class CGetName {
public:
    // kind 1 manufacturer, 2 BAS channel status, 3 BAS video type, 4 BAS audio type;
    // any other kind "".
    static const char* GetName(u8 byValue, u8 byKind);
    static const char* GetMtManu(u8 byManu);
    static const char* GetBasChannelStatus(u8 byStatus);
    static const char* GetBasVideoType(u8 byType);
    static const char* GetBasAudioType(u8 byType);
};

#endif
