#pragma once
// The whole argument-parsing module.
#include "flagwright/argument_conversion.hpp"
#include "flagwright/command_model.hpp"
#include "flagwright/declarations.hpp"
#include "flagwright/name_specification.hpp"
#include "flagwright/parsable_command.hpp"
#include "flagwright/parser.hpp"
#include "flagwright/program.hpp"
#include "flagwright/tokenizer.hpp"
