// The security, recipe and dynamics records in one include: PERMISSIONS, DEFAULT_ROLES, the
// settings and recipe normalisers, password hashing, and the dynamics helpers
// (default_dynamics, normalize_dynamics, condition_met, level_geometry, dynamic_ratio).
#pragma once
#include "stage5/model/dynamics_model.h"
#include "stage5/model/recipe_model.h"
#include "stage5/model/security_model.h"
