// The JSON members of an analysis line: leading "[key:value]" groups become members,
// the rest of the text becomes "message".  The output grows with the input (at most six
// bytes per input byte once escaped), never into a fixed buffer.
#include <stdio.h>

#include "loglib/source/log_core.h"

namespace {

void AppendEscaped(std::string* pstrOut, const std::string& strText) {
    for (unsigned char ch : strText) {
        switch (ch) {
            case '"': *pstrOut += "\\\""; break;
            case '\\': *pstrOut += "\\\\"; break;
            case '\n': *pstrOut += "\\n"; break;
            case '\r': *pstrOut += "\\r"; break;
            case '\t': *pstrOut += "\\t"; break;
            case '\b': *pstrOut += "\\b"; break;
            case '\f': *pstrOut += "\\f"; break;
            default:
                if (ch < 0x20) {
                    char achCode[8];
                    snprintf(achCode, sizeof achCode, "\\u%04x", ch);
                    *pstrOut += achCode;
                } else {
                    pstrOut->push_back(static_cast<char>(ch));
                }
        }
    }
}

void AppendMember(std::string* pstrOut, const std::string& strKey, const std::string& strValue) {
    pstrOut->push_back('"');
    AppendEscaped(pstrOut, strKey);
    *pstrOut += "\":\"";
    AppendEscaped(pstrOut, strValue);
    *pstrOut += "\", ";
}

// One group, its closing ']' included: the key is the text before the first ':', the
// value the text after it up to the next ']'.  Without ':' the whole group is the key.
void AppendGroup(std::string* pstrOut, const std::string& strGroup) {
    size_t nColon = strGroup.find(':');
    if (nColon == std::string::npos) {
        AppendMember(pstrOut, strGroup, "");
    } else if (nColon == 0) {
        AppendMember(pstrOut, "", "");
    } else {
        size_t nClose = strGroup.find(']', nColon + 1);
        size_t nEnd = nClose == std::string::npos ? strGroup.size() : nClose;
        AppendMember(pstrOut, strGroup.substr(0, nColon), strGroup.substr(nColon + 1, nEnd - nColon - 1));
    }
}

void AppendMessage(std::string* pstrOut, const std::string& strText) {
    *pstrOut += "\"message\":\"";
    AppendEscaped(pstrOut, strText);
    pstrOut->push_back('"');
}

}  // namespace

std::string BuildAnalyzeData(char* pszText) {
    size_t nBlanks = strspn(pszText, " ");
    if (nBlanks > 0) memmove(pszText, pszText + nBlanks, strlen(pszText + nBlanks) + 1);
    std::string strWork(pszText);
    if (!strWork.empty() && strWork.back() == '\n') strWork.pop_back();

    std::string strResult;
    if (strWork.empty() || strWork[0] != '[') {
        AppendMessage(&strResult, strWork);
        return strResult;
    }
    size_t nLast = 0;  // position of the last accepted ']'
    for (size_t i = 0; i < strWork.size(); ++i) {
        if (strWork[i] != ']') continue;
        if (nLast == 0) {
            AppendGroup(&strResult, strWork.substr(1, i));
        } else if (strWork[nLast + 1] == '[') {
            AppendGroup(&strResult, strWork.substr(nLast + 2, i - nLast - 1));
        } else {
            break;
        }
        nLast = i;
    }
    AppendMessage(&strResult, strWork.substr(nLast + 1));
    return strResult;
}
