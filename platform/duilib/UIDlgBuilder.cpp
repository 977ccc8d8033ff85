/*
 * Turns layout markup into a tree of controls. The Create that takes a name gets the markup, from
 * its argument or from a file, keeps it in m_markup and passes on to the other Create, which
 * parses it anew. Window settings go to the paint manager first, because the default attribute
 * lists stored there are read while the controls are built. BuildElement then makes the tree by
 * recursion, and the finished root is bound to the manager before it joins a parent.
 */
#include "platform/duilib/UIDlgBuilder.h"

#include <tinyxml.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "platform/log/Log.h"
#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIList.h"
#include "platform/duilib/UIManager.h"
#include "platform/duilib/UITreeView.h"

namespace {

// A null pointer becomes an empty string. TinyXML answers null for a missing attribute, so callers
// can pass its result straight in.
CDuiString Wide(const char* utf8) { return CDuiString(CString::FromUtf8(utf8 ? utf8 : "")); }

// Reads in binary mode so the bytes reach the parser unchanged; out is written only when the file
// could be opened.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// Gives different control classes creators of one signature, so a single table can hold them.
template <class T>
CControlUI* Make() {
  return new T();
}

// The order decides which value wins: the manager's default list for this element name goes first,
// then the element's own attributes. With a default height of 20 and a height of 30 on the
// element, 30 is applied last.
void ApplyAttributes(CControlUI* control, const TiXmlElement* element, CPaintManagerUI* manager, const CDuiString& name) {
  if (manager) {
    CDuiString defaults = manager->GetDefaultAttributeList(name);
    if (!defaults.IsEmpty()) control->SetAttributeList(defaults);
  }
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    control->SetAttribute(Wide(a->Name()), Wide(a->Value()));
  }
}

// Builds one element and, by recursion, its children. Toolkit names are tried first, so the
// callback cannot replace a built-in control. A null answer drops the element with its subtree,
// and the caller goes on with the next sibling.
CControlUI* BuildElement(const TiXmlElement* element, IDialogBuilderCallback* callback, CPaintManagerUI* manager) {
  const CDuiString name = Wide(element->Value());
  CControlUI* control = CreateBuiltinControl(name);
  if (!control && callback) control = callback->CreateControl(name);
  if (!control) {
    GetProcessLog()->Warn(L"%s:no control for the layout element %s", LOG_FUNC, name.GetString());
    return nullptr;
  }
  // Children join before the control joins its own parent, so a tree node's
  // subtree is complete when the node enters its tree.
  auto* container = static_cast<IContainerUI*>(control->GetInterface(L"IContainer"));
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    CControlUI* c = BuildElement(child, callback, manager);
    if (!c) continue;
    // A child whose parent cannot hold controls would have no owner, so it is destroyed at once.
    if (container) container->Add(c);
    else CControlUI::Destroy(c);
  }
  // Applied after the children are in, so an attribute that acts on them finds them present.
  ApplyAttributes(control, element, manager, name);
  return control;
}

// Attributes with other names are passed over. Of the child elements only Font and Default are
// used here; the control among them is left to BuildElement.
void ApplyWindow(const TiXmlElement* window, CPaintManagerUI* manager) {
  for (const TiXmlAttribute* a = window->FirstAttribute(); a; a = a->Next()) {
    const std::string n = a->Name();
    const CDuiString v = Wide(a->Value());
    if (n == "size") {
      SIZE s = orvo::ui::ParseSize(v);
      manager->SetInitSize(s.cx, s.cy);
    } else if (n == "mininfo") {
      SIZE s = orvo::ui::ParseSize(v);
      manager->SetMinInfo(s.cx, s.cy);
    } else if (n == "maxinfo") {
      SIZE s = orvo::ui::ParseSize(v);
      manager->SetMaxInfo(s.cx, s.cy);
    } else if (n == "caption") {
      manager->SetCaptionRect(orvo::ui::ParseRect(v));
    }
  }
  for (const TiXmlElement* e = window->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string tag = e->Value();
    auto attr = [e](const char* n) { return Wide(e->Attribute(n)); };
    if (tag == "Font") {
      manager->AddFont(orvo::ui::ParseInt(attr("id")), attr("name"), orvo::ui::ParseInt(attr("size")),
                       orvo::ui::ParseBool(attr("bold")), orvo::ui::ParseBool(attr("underline")),
                       orvo::ui::ParseBool(attr("italic")), orvo::ui::ParseBool(attr("default")));
    } else if (tag == "Default") {
      manager->AddDefaultAttributeList(attr("name"), attr("value"));
    }
  }
}

}  // namespace

CControlUI* CreateBuiltinControl(LPCTSTR elementName) {
  // Filled once, at the first call. Option and CheckBox create the same class, though each name
  // can have its own default attribute list in the manager.
  static const std::map<std::wstring, std::function<CControlUI*()>> kinds = {
      {L"Control", Make<CControlUI>},
      {L"Container", Make<CContainerUI>},
      {L"VerticalLayout", Make<CVerticalLayoutUI>},
      {L"HorizontalLayout", Make<CHorizontalLayoutUI>},
      {L"TileLayout", Make<CTileLayoutUI>},
      {L"TabLayout", Make<CTabLayoutUI>},
      {L"Label", Make<CLabelUI>},
      {L"Button", Make<CButtonUI>},
      {L"Option", Make<COptionUI>},
      {L"CheckBox", Make<COptionUI>},
      {L"Edit", Make<CEditUI>},
      {L"RichEdit", Make<CRichEditUI>},
      {L"Combo", Make<CComboUI>},
      {L"ComboEx", Make<CComboExUI>},
      {L"List", Make<CListUI>},
      {L"ListContainerElement", Make<CListContainerElementUI>},
      {L"ListHBoxElement", Make<CListHBoxElementUI>},
      {L"ListLabelElement", Make<CListLabelElementUI>},
      {L"TreeView", Make<CTreeViewUI>},
      {L"TreeNode", [] { return static_cast<CControlUI*>(new CTreeNodeUI()); }},
      {L"TreeViewEx", Make<CTreeViewExUI>},
      {L"Calendar", Make<CCalendarUI>},
      {L"DateTime", Make<CDateTimeUI>},
      {L"Led", Make<CLedUI>},
  };
  // A null name is looked up as an empty one, which is not in the table, so it answers null too.
  auto it = kinds.find(elementName ? elementName : L"");
  return it == kinds.end() ? nullptr : it->second();
}

CControlUI* CDialogBuilder::Create(LPCTSTR xml, LPCTSTR, IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                                   CControlUI* parent) {
  const CDuiString source = xml ? xml : L"";
  // Only the very first character is tested: markup that starts with a blank is taken for a path.
  if (!source.IsEmpty() && source[0] == L'<') {
    m_markup = source.ToUtf8();
  } else {
    CDuiString path = source;
    // The resource path ends in a slash, so plain joining works: "/opt/res/" and "main.xml" give
    // "/opt/res/main.xml".
    if (!path.IsEmpty() && path[0] != L'/') path = CPaintManagerUI::GetResourcePath() + path;
    std::string text;
    if (!ReadFile(path.ToUtf8(), &text)) {
      m_error.Format(L"cannot read %s", path.GetString());
      GetProcessLog()->Error(L"%s:%s", LOG_FUNC, m_error.GetString());
      return nullptr;
    }
    m_markup = std::move(text);
  }
  return Create(callback, manager, parent);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* callback, CPaintManagerUI* manager, CControlUI* parent) {
  m_error.Empty();
  if (m_markup.empty()) {
    m_error = L"no layout";
    return nullptr;
  }
  TiXmlDocument doc;
  doc.Parse(m_markup.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) {
    m_error.Format(L"layout error at line %d: %S", doc.ErrorRow(), doc.ErrorDesc());
    GetProcessLog()->Error(L"%s:%s", LOG_FUNC, m_error.GetString());
    return nullptr;
  }
  const TiXmlElement* root = doc.RootElement();
  if (root && std::string(root->Value()) == "Window") {
    // Has to run before BuildElement, which asks the manager for the defaults stored here.
    if (manager) ApplyWindow(root, manager);
    root = root->FirstChildElement();
    // Steps over leading Font and Default elements to the first control. That one becomes the
    // root; siblings after it are not built.
    while (root && (std::string(root->Value()) == "Font" || std::string(root->Value()) == "Default")) {
      root = root->NextSiblingElement();
    }
  }
  if (!root) {
    m_error = L"the layout has no control";
    return nullptr;
  }
  CControlUI* control = BuildElement(root, callback, manager);
  if (!control) return nullptr;
  if (manager) control->SetManager(manager, nullptr, false);
  if (parent) {
    // A parent that is not a container leaves the tree unattached, and it is still returned to the
    // caller.
    auto* container = static_cast<IContainerUI*>(parent->GetInterface(L"IContainer"));
    if (container) container->Add(control);
  }
  return control;
}
