// The expression language and the automation records in one include: ExpressionError,
// evaluate_expression, extract_tag_references and the stage-6 settings, calculated-tag,
// macro, faceplate and smart-connection normalisers.
#pragma once
#include "stage6/expression.h"
#include "stage6/model/automation_model.h"
