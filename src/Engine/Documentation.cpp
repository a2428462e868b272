#include "Engine/Documentation.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <pugixml.hpp>

#include "Engine/AstrelArguments.h"
#include "Engine/Reflection.h"

namespace Astrel3D {

namespace {

const char* const MASK_LINES[] = {"b - bool", "i - int32", "f - float", "s - string", "c - function/callback", "x - class/instance",
	"z - vector2D", "v - vector3D", "t - thiscall", "| - optional arguments", "* - infinite arguments", ". - any type"};

std::string MaskComment()
{
	std::string str = "\n        Mask Values\n\n";
	for (const char* szLine : MASK_LINES)
		str += std::string("        ") + szLine + "\n";
	return str + "    ";
}

// The "Type" attribute's text for a property's value tag; null where none is written.
const char* TypeText(uint8_t type)
{
	switch (type)
	{
	case ARGUMENT_NIL: return "void";
	case ARGUMENT_BOOLEAN: return "bool";
	case ARGUMENT_STRING: return "string";
	case ARGUMENT_INTEGER: return "int";
	case ARGUMENT_FLOAT:
	case ARGUMENT_DOUBLE: return "number";
	case ARGUMENT_NETOBJECT: return "NetObject";
	case ARGUMENT_OBJECT: return "Object";
	case ARGUMENT_VECTOR2D: return "Vector2D";
	case ARGUMENT_VECTOR3D: return "Vector3D";
	case ARGUMENT_VECTOR4D: return "Vector4D";
	case ARGUMENT_MATRIX4X4: return "Matrix4x4";
	case ARGUMENT_LONGINTEGER: return "int64";
	default: return nullptr;
	}
}

const char* BoolText(bool b)
{
	return b ? "true" : "false";
}

void WriteProperty(pugi::xml_node parent, const ReflectedProperty& property)
{
	pugi::xml_node node = parent.append_child("Property");
	node.append_attribute("Name") = property.m_strName.c_str();
	node.append_attribute("ReadOnly") = BoolText(property.IsReadOnly());
	node.append_attribute("Obsolete") = BoolText(property.m_bObsolete);
	if (const char* szType = TypeText(property.m_Type))
		node.append_attribute("Type") = szType;
}

void WriteFunction(pugi::xml_node parent, const ReflectedFunction& function)
{
	pugi::xml_node node = parent.append_child("Function");
	node.append_attribute("Name") = function.m_Function.GetName();
	node.append_attribute("Mask") = function.m_Function.GetMask();
	node.append_attribute("RequiredArguments") = function.m_Function.GetRequiredArguments();
	node.append_attribute("Obsolete") = BoolText(function.m_bObsolete);
}

void WriteNamespace(pugi::xml_node parent, const ReflectedNamespace& space, std::map<const ReflectedClass*, pugi::xml_node>& classNodes)
{
	pugi::xml_node node = parent.append_child("Namespace");
	node.append_attribute("Name") = space.GetName();
	for (const auto& pProperty : space.GetProperties())
		WriteProperty(node, *pProperty);
	for (const auto& pFunction : space.GetFunctions())
		WriteFunction(node, *pFunction);
	for (const auto& pClass : space.GetClasses())
	{
		// A derived class sits inside its base's element, which is written before it.
		auto base = classNodes.find(pClass->GetBase());
		pugi::xml_node owner = pClass->GetBase() && base != classNodes.end() ? base->second : node;
		pugi::xml_node classNode = owner.append_child("Class");
		classNode.append_attribute("Name") = pClass->GetName();
		for (const auto& pProperty : pClass->GetProperties())
			WriteProperty(classNode, *pProperty);
		for (const auto& pFunction : pClass->GetFunctions())
			WriteFunction(classNode, *pFunction);
		classNodes[pClass.get()] = classNode;
	}
	for (const auto& pChild : space.GetNamespaces())
		WriteNamespace(node, *pChild, classNodes);
}

std::string Save(const pugi::xml_document& document, unsigned int flags = pugi::format_default)
{
	std::ostringstream out;
	document.save(out, "  ", flags, pugi::encoding_utf8);
	return out.str();
}

pugi::xml_node NewDocument(pugi::xml_document& document, const char* szRoot)
{
	pugi::xml_node declaration = document.append_child(pugi::node_declaration);
	declaration.append_attribute("version") = "1.0";
	declaration.append_attribute("encoding") = "UTF-8";
	return document.append_child(szRoot);
}

const char* TypeWord(char c)
{
	switch (c)
	{
	case 'b': return "bool";
	case 'i': return "int32";
	case 'f': return "float";
	case 's': return "string";
	case 'c': return "function";
	case 'x': return "object";
	case 'z': return "Vec2";
	case 'v': return "Vec3";
	case '.': return "any";
	default: return "?";
	}
}

// ---- the HTML page ----------------------------------------------------------------------------

pugi::xml_node Text(pugi::xml_node parent, const char* szElement, const std::string& strText, const char* szClass = nullptr)
{
	pugi::xml_node node = parent.append_child(szElement);
	if (szClass)
		node.append_attribute("class") = szClass;
	node.append_child(pugi::node_pcdata).set_value(strText.c_str());
	return node;
}

void HtmlMembers(pugi::xml_node list, const std::vector<std::unique_ptr<ReflectedProperty>>& properties,
	const std::vector<std::unique_ptr<ReflectedFunction>>& functions)
{
	for (const auto& pProperty : properties)
	{
		const char* szType = TypeText(pProperty->m_Type);
		std::string strLine = pProperty->m_strName + " : " + (szType ? szType : "value") + (pProperty->IsReadOnly() ? " (read-only)" : "") +
			(pProperty->m_bObsolete ? " (obsolete)" : "");
		Text(list, "li", strLine, "property");
	}
	for (const auto& pFunction : functions)
	{
		std::string strLine = std::string(pFunction->m_Function.GetName()) + Documentation::DescribeMask(pFunction->m_Function.GetMask()) +
			(pFunction->m_bObsolete ? " (obsolete)" : "");
		Text(list, "li", strLine, "function");
	}
}

void HtmlNamespace(pugi::xml_node body, const ReflectedNamespace& space, const std::string& strPath)
{
	pugi::xml_node section = body.append_child("section");
	section.append_attribute("id") = ("ns-" + strPath).c_str();
	std::string strTitle = "Namespace " + strPath + (*space.GetAlias() ? std::string(" (also ") + space.GetAlias() + ")" : "");
	Text(section, "h2", strTitle);
	pugi::xml_node list = section.append_child("ul");
	HtmlMembers(list, space.GetProperties(), space.GetFunctions());
	for (const auto& pClass : space.GetClasses())
	{
		pugi::xml_node classSection = section.append_child("section");
		classSection.append_attribute("class") = "class";
		classSection.append_attribute("id") = (std::string("class-") + pClass->GetName()).c_str();
		std::string strHeading = std::string("Class ") + pClass->GetName();
		if (pClass->GetBase())
			strHeading += std::string(" : ") + pClass->GetBase()->GetName();
		Text(classSection, "h3", strHeading);
		pugi::xml_node members = classSection.append_child("ul");
		if (pClass->m_Constructor.m_Function.IsSet())
			Text(members, "li", std::string("new ") + pClass->GetName() + Documentation::DescribeMask(pClass->m_Constructor.m_Function.GetMask()),
				"constructor");
		HtmlMembers(members, pClass->GetProperties(), pClass->GetFunctions());
	}
	for (const auto& pChild : space.GetNamespaces())
		HtmlNamespace(body, *pChild, strPath + "." + pChild->GetName());
}

bool WriteFile(const std::string& strPath, const std::string& strText)
{
	std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
	file << strText;
	return static_cast<bool>(file);
}

}

namespace Documentation {

std::string DescribeMask(const char* szMask)
{
	std::string str = "(";
	bool bOptional = false, bFirst = true;
	for (const char* p = szMask; p && *p; ++p)
	{
		if (*p == 't')
			continue;
		if (*p == '|')
		{
			bOptional = true;
			continue;
		}
		if (!bFirst)
			str += ", ";
		bFirst = false;
		if (*p == '*')
			str += "...";
		else
			str += bOptional ? std::string("[") + TypeWord(*p) + "]" : TypeWord(*p);
	}
	return str + ")";
}

std::string WriteAPI(const ReflectedNamespace& global)
{
	pugi::xml_document document;
	pugi::xml_node root = NewDocument(document, "Documentation");
	root.append_child(pugi::node_comment).set_value(MaskComment().c_str());
	std::map<const ReflectedClass*, pugi::xml_node> classNodes;
	WriteNamespace(root, global, classNodes);
	return Save(document);
}

std::string WriteDefines(const tDocumentationExtras& extras)
{
	pugi::xml_document document;
	pugi::xml_node root = NewDocument(document, "Defines");
	for (const auto& define : extras.m_Defines)
	{
		pugi::xml_node node = root.append_child("Define");
		node.append_attribute("Name") = define.m_strName.c_str();
		if (define.m_bSigned)
			node.append_attribute("Value") = static_cast<int>(static_cast<int32_t>(define.m_uiValue));
		else
			node.append_attribute("Value") = define.m_uiValue;
	}
	return Save(document);
}

std::string WriteEventTypes(const tDocumentationExtras& extras)
{
	pugi::xml_document document;
	pugi::xml_node root = NewDocument(document, "EventTypes");
	for (const auto& event : extras.m_EventTypes)
	{
		root.append_child(pugi::node_comment).set_value(event.m_strDescription.c_str());
		pugi::xml_node node = root.append_child("EventType");
		node.append_attribute("Name") = event.m_strName.c_str();
		node.append_attribute("Hash") = event.m_uiHash;
		if (event.m_iArguments >= 0)
			node.append_attribute("Arguments") = event.m_iArguments;
		node.append_attribute("CanPreventDefault") = BoolText(event.m_bCanPreventDefault);
	}
	return Save(document);
}

std::string WriteCommands(const tDocumentationExtras& extras)
{
	pugi::xml_document document;
	pugi::xml_node root = NewDocument(document, "Commands");
	for (const auto& command : extras.m_Commands)
	{
		pugi::xml_node node = root.append_child("Command");
		node.append_attribute("Name") = command.m_strName.c_str();
		node.append_attribute("Hash") = command.m_uiHash;
	}
	return Save(document);
}

std::string WriteHTML(const ReflectedNamespace& global, const tDocumentationExtras& extras)
{
	pugi::xml_document document;
	pugi::xml_node html = document.append_child("html");
	html.append_attribute("lang") = "en";
	pugi::xml_node head = html.append_child("head");
	pugi::xml_node meta = head.append_child("meta");
	meta.append_attribute("charset") = "utf-8";
	Text(head, "title", "Script API");
	Text(head, "style",
		"body{font-family:sans-serif;max-width:60em;margin:auto;padding:1em}h2{border-bottom:1px solid #ccc}"
		"section.class{margin-left:1.5em}li{font-family:monospace;list-style:none}li.property{color:#205}li.function{color:#030}");
	pugi::xml_node body = html.append_child("body");
	Text(body, "h1", "Script API");
	Text(body, "p",
		"Argument types: bool, int32, float, string, function, object (an instance), Vec2 and Vec3 (vectors or arrays of numbers), "
		"any. Arguments in brackets are optional; ... takes any number more.");
	HtmlNamespace(body, global, global.GetName());

	pugi::xml_node events = body.append_child("section");
	events.append_attribute("id") = "events";
	Text(events, "h2", "Events");
	pugi::xml_node eventList = events.append_child("ul");
	for (const auto& event : extras.m_EventTypes)
		Text(eventList, "li",
			event.m_strName + (event.m_bCanPreventDefault ? " (can prevent default)" : "") +
				(event.m_strDescription.empty() ? "" : ": " + event.m_strDescription),
			"event");

	pugi::xml_node defines = body.append_child("section");
	defines.append_attribute("id") = "constants";
	Text(defines, "h2", "Constants");
	pugi::xml_node defineList = defines.append_child("ul");
	for (const auto& define : extras.m_Defines)
		Text(defineList, "li",
			define.m_strName + " = " + (define.m_bSigned ? std::to_string(static_cast<int32_t>(define.m_uiValue)) : std::to_string(define.m_uiValue)),
			"constant");

	pugi::xml_node commands = body.append_child("section");
	commands.append_attribute("id") = "commands";
	Text(commands, "h2", "Commands");
	pugi::xml_node commandList = commands.append_child("ul");
	for (const auto& command : extras.m_Commands)
		Text(commandList, "li", command.m_strName, "command");
	return "<!DOCTYPE html>\n" + Save(document, pugi::format_default | pugi::format_no_declaration | pugi::format_no_empty_element_tags);
}

bool Dump(const char* szFolder, const ReflectedNamespace& global, const tDocumentationExtras& extras)
{
	std::string strFolder = szFolder;
	mkdir(strFolder.c_str(), 0755);
	return WriteFile(strFolder + "/Documentation.xml", WriteAPI(global)) && WriteFile(strFolder + "/Defines.xml", WriteDefines(extras)) &&
		WriteFile(strFolder + "/EventTypes.xml", WriteEventTypes(extras)) && WriteFile(strFolder + "/Commands.xml", WriteCommands(extras)) &&
		WriteFile(strFolder + "/Documentation.html", WriteHTML(global, extras));
}

}

}
