#pragma once

// The fixture of the end-to-end tests that take the stand-in of the hosted
// application away and bring it back: the stand-in on a free port, and
// again on that same port, with the program's base URL.

#include "tests/e2e/e2e_fixture.h"
#include "tests/standin/standin.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vostrel::e2e {

class StandinTest : public E2ETest {
protected:
    // The stand-in on a free port (or on the port the program was already
    // pointed at), and the program's base URL with it.
    std::unique_ptr<standin::Standin> serve(standin::StandinOptions options = {})
    {
        options.port = m_port;
        auto standin = standin::Standin::start(options);
        EXPECT_TRUE(standin) << "the stand-in could not listen on port " << m_port;
        if (standin) {
            m_port = standin->port();
            m_app_url = standin->base_url();
        }
        return standin;
    }

    std::uint16_t m_port { 0 };
    std::string m_app_url;
};

}
