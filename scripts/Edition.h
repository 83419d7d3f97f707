#pragma once

/// The two editions Portloom is built in. They differ in the window's caption and notice line and in which shell
/// greetings the router dialogue accepts.
enum class Edition {
    V1_8, ///< current edition: greets on "BusyBox" or "Vision"
    V1_6, ///< earlier edition: greets on "BusyBox" only
};
