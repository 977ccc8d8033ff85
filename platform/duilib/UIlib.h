#pragma once
// The window toolkit: include this for windows, controls, layouts, message
// maps and translation. See docs/toolkit.md.
#include "platform/duilib/FileDialog.h"
#include "platform/duilib/TranslateManager.h"
#include "platform/duilib/UIBase.h"
#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIContainer.h"
#include "platform/duilib/UIControl.h"
#include "platform/duilib/UIDefine.h"
#include "platform/duilib/UIDlgBuilder.h"
#include "platform/duilib/UIList.h"
#include "platform/duilib/UIManager.h"
#include "platform/duilib/UITreeView.h"
#include "platform/duilib/UIWindow.h"
#include "platform/duilib/WinImplBase.h"
#include "platform/duilib/backend/UIBackend.h"

