/*
 * Turns the reflected script API and the extra tables of defines, event types and commands into
 * documentation files, and checks that documentation for gaps. ParseParameters sits at the centre.
 * It splits a "name: type" list and merges in a function's argument mask. Its output normalises
 * parameter text in the XML and supplies the reasons FindGaps reports. WriteNamespace walks
 * namespaces recursively and shares a map from class to XML element, so a derived class is placed
 * inside its base's element. Dump creates the folder and writes each output in turn, stopping at
 * the first write that fails.
 */
#include "Engine/Documentation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <pugixml.hpp>

#include "Engine/AstrelArguments.h"
#include "Engine/Reflection.h"

namespace Astrel3D {

namespace {

// One line per mask character; WriteAPI puts them in a comment at the top of the API XML so
// readers can decode each function's Mask attribute.
const char* const MASK_LINES[] = {"b - bool", "i - int32", "f - float", "s - string", "c - function/callback", "x - class/instance",
	"z - vector2D", "v - vector3D", "t - thiscall", "| - optional arguments", "* - infinite arguments", ". - any type"};

std::string MaskComment()
{
	std::string str = "\n        Mask Values\n\n";
	for (const char* szLine : MASK_LINES)
		str += std::string("        ") + szLine + "\n";
	// The trailing four spaces go before the comment's closing marker.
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
	// Float and double both appear as "number" in this attribute.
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

// The documentation's attributes come after the original ones, and only when there is something
// to say, so readers of the original files see the same text.
void WriteOptional(pugi::xml_node node, const char* szName, const std::string& strValue)
{
	if (!strValue.empty())
		node.append_attribute(szName) = strValue.c_str();
}

// Builds the normalised "...name?: type" form joined by ", "; a rest parameter args of type any
// followed by an optional n of type int gives "...args: any, n?: int".
std::string JoinParameters(const std::vector<Documentation::tParameter>& parameters)
{
	std::string str;
	for (const auto& parameter : parameters)
		str += (str.empty() ? "" : ", ") + std::string(parameter.m_bRest ? "..." : "") + parameter.m_strName + (parameter.m_bOptional ? "?" : "") +
			": " + parameter.m_strType;
	return str;
}

// The parameters as written out: normalised when they parse, else as they were given.
std::string ParameterText(const tReflectedDoc& doc, const char* szMask)
{
	std::vector<Documentation::tParameter> parameters;
	// An empty class list turns off the known-type check, so any type word passes here; a null
	// mask means only the written text is used.
	if (doc.m_strParameters.empty() || !Documentation::ParseParameters(doc.m_strParameters, szMask, {}, parameters, nullptr))
		return doc.m_strParameters;
	return JoinParameters(parameters);
}

void WriteDoc(pugi::xml_node node, const tReflectedDoc& doc)
{
	WriteOptional(node, "Description", doc.m_strDescription);
	WriteOptional(node, "Example", doc.m_strExample);
	if (doc.m_bClientOnly)
		node.append_attribute("ClientOnly") = "true";
}

void WriteProperty(pugi::xml_node parent, const ReflectedProperty& property)
{
	pugi::xml_node node = parent.append_child("Property");
	node.append_attribute("Name") = property.m_strName.c_str();
	node.append_attribute("ReadOnly") = BoolText(property.IsReadOnly());
	node.append_attribute("Obsolete") = BoolText(property.m_bObsolete);
	// Type is the raw argument type; ValueType, written only for documented properties, is
	// PropertyType's word or the documented return type.
	if (const char* szType = TypeText(property.m_Type))
		node.append_attribute("Type") = szType;
	if (property.m_Doc.IsDocumented())
		WriteOptional(node, "ValueType", Documentation::PropertyType(property));
	WriteDoc(node, property.m_Doc);
}

void WriteFunction(pugi::xml_node parent, const ReflectedFunction& function)
{
	pugi::xml_node node = parent.append_child("Function");
	node.append_attribute("Name") = function.m_Function.GetName();
	node.append_attribute("Mask") = function.m_Function.GetMask();
	node.append_attribute("RequiredArguments") = function.m_Function.GetRequiredArguments();
	node.append_attribute("Obsolete") = BoolText(function.m_bObsolete);
	// The documented parameters are normalised against the function's own mask, so optional and
	// rest markers follow the mask.
	WriteOptional(node, "Parameters", ParameterText(function.m_Doc, function.m_Function.GetMask()));
	WriteOptional(node, "Returns", function.m_Doc.m_strReturns);
	WriteDoc(node, function.m_Doc);
}

void WriteNamespace(pugi::xml_node parent, const ReflectedNamespace& space, std::map<const ReflectedClass*, pugi::xml_node>& classNodes)
{
	pugi::xml_node node = parent.append_child("Namespace");
	node.append_attribute("Name") = space.GetName();
	WriteOptional(node, "Description", space.m_Doc.m_strDescription);
	for (const auto& pProperty : space.GetProperties())
		WriteProperty(node, *pProperty);
	for (const auto& pFunction : space.GetFunctions())
		WriteFunction(node, *pFunction);
	for (const auto& pClass : space.GetClasses())
	{
		// A derived class sits inside its base's element, which is written before it.
		auto base = classNodes.find(pClass->GetBase());
		// A base that has no element yet, because it is declared after this class or in a later
		// namespace, leaves the class directly under its namespace.
		pugi::xml_node owner = pClass->GetBase() && base != classNodes.end() ? base->second : node;
		pugi::xml_node classNode = owner.append_child("Class");
		classNode.append_attribute("Name") = pClass->GetName();
		WriteDoc(classNode, pClass->m_Doc);
		if (pClass->m_Constructor.m_Function.IsSet())
		{
			const tReflectedDoc& constructor = pClass->m_Constructor.m_Doc;
			// Constructors carry no mask here, so their text is only normalised, never matched
			// against arguments.
			WriteOptional(classNode, "ConstructorParameters", ParameterText(constructor, nullptr));
			WriteOptional(classNode, "ConstructorDescription", constructor.m_strDescription);
		}
		for (const auto& pProperty : pClass->GetProperties())
			WriteProperty(classNode, *pProperty);
		for (const auto& pFunction : pClass->GetFunctions())
			WriteFunction(classNode, *pFunction);
		// Recorded after the members are written; the map is shared across the recursion, so
		// derived classes in child namespaces can also nest under this element.
		classNodes[pClass.get()] = classNode;
	}
	// Child namespaces come after this namespace's classes, so their classes can find bases
	// declared here.
	for (const auto& pChild : space.GetNamespaces())
		WriteNamespace(node, *pChild, classNodes);
}

std::string Save(const pugi::xml_document& document, unsigned int flags = pugi::format_default)
{
	std::ostringstream out;
	// Two-space indentation, UTF-8 output.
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

// The vocabulary's word for a mask character; null where the mask does not say (objects, any).
const char* MaskType(char c)
{
	switch (c)
	{
	case 'b': return "bool";
	case 'i': return "int";
	case 'f': return "float";
	case 's': return "string";
	case 'c': return "function";
	case 'z': return "Vec2";
	case 'v': return "Vec3";
	default: return nullptr;
	}
}

std::string Trim(const std::string& str)
{
	// Only spaces and tabs count as blank; an all-blank or empty string gives "".
	size_t first = str.find_first_not_of(" \t");
	if (first == std::string::npos)
		return "";
	return str.substr(first, str.find_last_not_of(" \t") - first + 1);
}

// DescribeMask's word: the vocabulary's, and "object", "any" or "?" where it has none.
const char* TypeWord(char c)
{
	if (const char* szType = MaskType(c))
		return szType;
	return c == 'x' ? "object" : c == '.' ? "any" : "?";
}

bool WriteFile(const std::string& strPath, const std::string& strText)
{
	// Truncates any existing file; binary mode writes "\n" unchanged, and the result is false if
	// the file could not be opened or written.
	std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
	file << strText;
	return static_cast<bool>(file);
}

}

namespace Documentation {

bool IsKnownType(const std::string& strType, const std::vector<std::string>& classes)
{
	// One trailing '?' comes off first, then any number of "[]": "Vec3[][]?" becomes "Vec3" and is
	// known, while "int?[]" becomes "int?" and is not.
	std::string strBase = strType;
	if (!strBase.empty() && strBase.back() == '?')
		strBase.pop_back();
	while (strBase.size() > 2 && strBase.compare(strBase.size() - 2, 2, "[]") == 0)
		strBase.resize(strBase.size() - 2);
	for (const char* szWord : {"bool", "int", "float", "string", "function", "Vec2", "Vec3", "map", "any"})
		if (strBase == szWord)
			return true;
	// The remaining candidates are the class names, usually from ClassNames.
	return std::find(classes.begin(), classes.end(), strBase) != classes.end();
}

bool ParseParameters(const std::string& strDoc, const char* szMask, const std::vector<std::string>& classes, std::vector<tParameter>& out,
	std::string* pError)
{
	// The reason is stored only when pError is given; on failure out keeps the parameters parsed
	// so far.
	auto fail = [&](const std::string& strWhy) {
		if (pError)
			*pError = strWhy;
		return false;
	};
	out.clear();
	// Each comma-separated piece is "[...]name[?][: type]"; "pos: Vec3, speed?: float" gives pos
	// of type Vec3 and an optional speed of type float.
	std::string strRest = Trim(strDoc);
	while (!strRest.empty())
	{
		size_t comma = strRest.find(',');
		std::string strOne = Trim(strRest.substr(0, comma));
		strRest = comma == std::string::npos ? "" : Trim(strRest.substr(comma + 1));
		tParameter parameter;
		if (strOne.compare(0, 3, "...") == 0)
		{
			parameter.m_bRest = true;
			strOne = strOne.substr(3);
		}
		size_t colon = strOne.find(':');
		parameter.m_strName = Trim(strOne.substr(0, colon));
		if (colon != std::string::npos)
			parameter.m_strType = Trim(strOne.substr(colon + 1));
		// A '?' on the name marks it optional; a '?' after the type stays part of the type.
		if (!parameter.m_strName.empty() && parameter.m_strName.back() == '?')
		{
			parameter.m_bOptional = true;
			parameter.m_strName.pop_back();
		}
		// A name containing spaces, brackets or parentheses means the text is not a list of names,
		// as with "(int, int)".
		if (parameter.m_strName.empty() || parameter.m_strName.find_first_of(" ()[]") != std::string::npos)
			return fail("a parameter without a name in \"" + strDoc + "\"");
		out.push_back(parameter);
	}
	if (szMask)
	{
		// Optional and rest come from the mask; a type left out comes from it too.
		size_t i = 0;
		bool bOptional = false;
		for (const char* p = szMask; *p; ++p)
		{
			// 't' consumes no parameter; after '|' every later parameter is optional.
			if (*p == 't')
				continue;
			if (*p == '|')
			{
				bOptional = true;
				continue;
			}
			if (i >= out.size())
				return fail(std::string("fewer parameter names than the mask \"") + szMask + "\" has");
			tParameter& parameter = out[i++];
			parameter.m_bOptional = bOptional;
			// The mask overrides any "?" or "..." written in the text.
			parameter.m_bRest = *p == '*';
			if (parameter.m_strType.empty())
				parameter.m_strType = MaskType(*p) ? MaskType(*p) : *p == 'x' ? "" : "any";
		}
		// The counts must match exactly; leftover names fail here.
		if (i != out.size())
			return fail(std::string("more parameter names than the mask \"") + szMask + "\" has");
	}
	for (const tParameter& parameter : out)
	{
		if (parameter.m_strType.empty())
			return fail("parameter " + parameter.m_strName + " has no type");
		// With an empty class list only the presence of a type is required.
		if (!classes.empty() && !IsKnownType(parameter.m_strType, classes))
			return fail("parameter " + parameter.m_strName + " has the unknown type " + parameter.m_strType);
	}
	return true;
}

std::string PropertyType(const ReflectedProperty& property)
{
	// A documented return type takes priority over the one derived from the argument type.
	if (!property.m_Doc.m_strReturns.empty())
		return property.m_Doc.m_strReturns;
	switch (property.m_Type)
	{
	case ARGUMENT_BOOLEAN: return "bool";
	case ARGUMENT_STRING: return "string";
	case ARGUMENT_INTEGER:
	// Both integer widths become "int", and float and double become "float", unlike TypeText's
	// "number"; types without a word give "", which IsKnownType rejects.
	case ARGUMENT_LONGINTEGER: return "int";
	case ARGUMENT_FLOAT:
	case ARGUMENT_DOUBLE: return "float";
	case ARGUMENT_VECTOR2D: return "Vec2";
	case ARGUMENT_VECTOR3D: return "Vec3";
	case ARGUMENT_MATRIX4X4: return "Matrix4x4";
	case ARGUMENT_MAP: return "map";
	default: return "";
	}
}

std::vector<std::string> ClassNames(const ReflectedNamespace& global)
{
	std::vector<std::string> names;
	// The class names collected here serve as the known-type list for every check in FindGaps.
	global.ForEachClass([&](ReflectedClass* pClass) { names.push_back(pClass->GetName()); });
	return names;
}

namespace {

// Appends one line per problem, written as "kind path: reason", and recurses into child
// namespaces.
void FindGapsIn(const ReflectedNamespace& space, const std::string& strPath, const std::vector<std::string>& classes, std::vector<std::string>& gaps)
{
	auto function = [&](const ReflectedFunction& f, const std::string& strWhere) {
		// Functions with m_pfnModule set are not reported.
		if (f.m_Function.m_pfnModule)
			return;
		std::string strName = "function " + strWhere + f.m_Function.GetName();
		std::vector<tParameter> parameters;
		std::string strWhy;
		// The checks are chained, so a function gets at most one gap: no documentation, then
		// parameters that do not parse or match the mask, then an unknown return type.
		if (!f.m_Doc.IsDocumented())
			gaps.push_back(strName + ": no description");
		else if (!ParseParameters(f.m_Doc.m_strParameters, f.m_Function.GetMask(), classes, parameters, &strWhy))
			gaps.push_back(strName + ": " + strWhy);
		else if (!f.m_Doc.m_strReturns.empty() && !IsKnownType(f.m_Doc.m_strReturns, classes))
			gaps.push_back(strName + ": the unknown return type " + f.m_Doc.m_strReturns);
	};
	auto property = [&](const ReflectedProperty& p, const std::string& strWhere) {
		std::string strName = "property " + strWhere + p.m_strName;
		if (!p.m_Doc.IsDocumented())
			gaps.push_back(strName + ": no description");
		else if (!IsKnownType(PropertyType(p), classes))
			gaps.push_back(strName + ": no type, or an unknown one (" + PropertyType(p) + ")");
	};
	if (!space.m_Doc.IsDocumented())
		gaps.push_back("namespace " + strPath + ": no description");
	// Members of the root "global" namespace have no prefix; those in a namespace "net" are
	// reported as "function net.name".
	std::string strWhere = strPath == "global" ? "" : strPath + ".";
	for (const auto& pProperty : space.GetProperties())
		property(*pProperty, strWhere);
	for (const auto& pFunction : space.GetFunctions())
		function(*pFunction, strWhere);
	for (const auto& pClass : space.GetClasses())
	{
		// Module classes and all their members are skipped.
		if (pClass->m_bModuleClass)
			continue;
		std::string strClass = std::string(pClass->GetName()) + ".";
		if (!pClass->m_Doc.IsDocumented())
			gaps.push_back(std::string("class ") + pClass->GetName() + ": no description");
		if (pClass->m_Constructor.m_Function.IsSet())
		{
			std::vector<tParameter> parameters;
			std::string strWhy;
			if (!pClass->m_Constructor.m_Doc.IsDocumented())
				gaps.push_back(std::string("constructor ") + pClass->GetName() + ": no description");
			else if (!ParseParameters(pClass->m_Constructor.m_Doc.m_strParameters, nullptr, classes, parameters, &strWhy))
				gaps.push_back(std::string("constructor ") + pClass->GetName() + ": " + strWhy);
		}
		for (const auto& pProperty : pClass->GetProperties())
			property(*pProperty, strClass);
		for (const auto& pFunction : pClass->GetFunctions())
			function(*pFunction, strClass);
	}
	for (const auto& pChild : space.GetNamespaces())
		FindGapsIn(*pChild, strWhere + pChild->GetName(), classes, gaps);
}

}

std::vector<std::string> FindGaps(const ReflectedNamespace& global, const tDocumentationExtras& extras)
{
	std::vector<std::string> gaps;
	// The class list is built once and shared by the whole walk.
	std::vector<std::string> classes = ClassNames(global);
	FindGapsIn(global, global.GetName(), classes, gaps);
	for (const auto& event : extras.m_EventTypes)
	{
		// Events added by scripts are not checked.
		if (event.m_bAddedByScript)
			continue;
		std::vector<tParameter> parameters;
		std::string strWhy;
		if (event.m_strDescription.empty())
			gaps.push_back("event " + event.m_strName + ": no description");
		else if (!ParseParameters(event.m_strParameters, nullptr, classes, parameters, &strWhy))
			gaps.push_back("event " + event.m_strName + ": " + strWhy);
		else if (event.m_iArguments >= 0 && parameters.size() != static_cast<size_t>(event.m_iArguments))
			gaps.push_back("event " + event.m_strName + ": " + std::to_string(parameters.size()) + " arguments documented, " +
				std::to_string(event.m_iArguments) + " passed");
	}
	// Every constant without a group is reported.
	for (const auto& define : extras.m_Defines)
		if (define.m_strGroup.empty())
			gaps.push_back("constant " + define.m_strName + ": no group");
	return gaps;
}

// Renders a mask for reading: "ti|fs" gives "(int, [float], [string])", '*' gives "...", and a
// null or empty mask gives "()".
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
	// The legend comment explains the Mask attributes below it.
	root.append_child(pugi::node_comment).set_value(MaskComment().c_str());
	std::map<const ReflectedClass*, pugi::xml_node> classNodes;
	// The class map starts empty for each document.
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
		WriteOptional(node, "Group", define.m_strGroup);
	}
	return Save(document);
}

std::string WriteEventTypes(const tDocumentationExtras& extras)
{
	pugi::xml_document document;
	pugi::xml_node root = NewDocument(document, "EventTypes");
	for (const auto& event : extras.m_EventTypes)
	{
		// Each description goes in an XML comment before its element; an empty description still
		// produces an empty comment.
		root.append_child(pugi::node_comment).set_value(event.m_strDescription.c_str());
		pugi::xml_node node = root.append_child("EventType");
		node.append_attribute("Name") = event.m_strName.c_str();
		node.append_attribute("Hash") = event.m_uiHash;
		// Arguments is omitted when the count is unknown.
		if (event.m_iArguments >= 0)
			node.append_attribute("Arguments") = event.m_iArguments;
		node.append_attribute("CanPreventDefault") = BoolText(event.m_bCanPreventDefault);
		// The parameter text is wrapped in a doc record so ParameterText can normalise it without
		// a mask.
		WriteOptional(node, "Parameters", ParameterText(tReflectedDoc{event.m_strParameters, "", "", "", false}, nullptr));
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

bool Dump(const char* szFolder, const ReflectedNamespace& global, const tDocumentationExtras& extras)
{
	std::string strFolder = szFolder;
	// The result of mkdir is not checked; if the folder is still missing, the first WriteFile
	// fails.
	mkdir(strFolder.c_str(), 0755);
	// The && chain stops at the first failed write, and the later files are not written.
	return WriteFile(strFolder + "/Documentation.xml", WriteAPI(global)) && WriteFile(strFolder + "/Defines.xml", WriteDefines(extras)) &&
		WriteFile(strFolder + "/EventTypes.xml", WriteEventTypes(extras)) && WriteFile(strFolder + "/Commands.xml", WriteCommands(extras)) &&
		WriteFile(strFolder + "/Documentation.html", WriteHTML(global, extras)) && WriteFile(strFolder + "/astrel.d.ts", WriteTypeScript(global, extras)) &&
		WriteFile(strFolder + "/astrel.lua", WriteLua(global, extras));
}

}

}
