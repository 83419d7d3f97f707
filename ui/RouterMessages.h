#pragma once

#include "WindowTexts.h"

namespace RouterMessages = WindowTexts;
