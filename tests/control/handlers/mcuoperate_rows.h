// The MCU operation family's tests: sessions logged in to a test MCU of a chosen MCU
// type (the second byte of the MCU's own TMt in the login acknowledgement) and console
// type, and reads of the session's MCU configuration under its data lock.
#ifndef TESTS_CONTROL_HANDLERS_MCUOPERATE_ROWS_H
#define TESTS_CONTROL_HANDLERS_MCUOPERATE_ROWS_H

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "control/handlers/mcuoperate.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace mcurows {

using testsupport::Bytes;
using testsupport::ExpectedReport;
using testsupport::HandlerRowCase;
namespace fx = testsupport::mcufix;

class McuRows : public testsupport::HandlerRowTest {
protected:
    // Logged in to an MCU of `type`; app 83 makes it a dispatching console.
    CMcuSession& LogInType(u8 type, u32 app = 75) {
        if (app != 75) {
            mcu_.Stop();
            testsupport::TestMcu::Options o;
            o.app_id = static_cast<uint16_t>(app);
            EXPECT_TRUE(mcu_.StartOnFreeAddress(o));
        }
        Bytes ack = testsupport::DefaultMcuLoginAckBody();
        ack[0] = 1;  // an MCU
        ack[1] = type;
        mcu_.SetLoginAckBody(ack);
        CMcuSession& s = LogIn({}, 0, app);
        EXPECT_EQ(CMcuOperateMsgDeal::McuType(&s), type);
        return s;
    }
    static HandlerRowCase Row(const char* name, uint16_t event, Bytes body, std::vector<ExpectedReport> reports,
                              std::function<void(CMcuSession&)> check = nullptr) {
        HandlerRowCase c;
        c.name = name;
        c.event = event;
        c.body = std::move(body);
        c.reports = std::move(reports);
        c.check = std::move(check);
        return c;
    }
public:
    // Runs f on the session's configuration under the data lock.
    static void WithCfg(CMcuSession& s, const std::function<void(CMcuCfg&)>& f) {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        f(*s.GetMcuCfg());
    }
};

inline Bytes Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}
template <typename T>
Bytes Raw(const T& t) {
    return Raw(&t, sizeof t);
}

}  // namespace mcurows

#endif
