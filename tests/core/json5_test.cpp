#include "core/json5.hpp"

#include <gtest/gtest.h>
