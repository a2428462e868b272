// Editor typings from the reflected API: a TypeScript declaration file for the JavaScript engine
// and Lua language-server annotations for the Lua engine.
#include <map>
#include <set>

#include "Engine/Documentation.h"
#include "Engine/Reflection.h"

namespace Astrel3D {

namespace {

using Documentation::tParameter;

// The path scripts name a class by, per class name ("gta.Player", "Element").
typedef std::map<std::string, std::string> tClassPaths;

void CollectPaths(const ReflectedNamespace& space, const std::string& strPrefix, tClassPaths& paths)
{
	for (const auto& pClass : space.GetClasses())
		paths.emplace(pClass->GetName(), strPrefix + pClass->GetName());
	for (const auto& pChild : space.GetNamespaces())
		CollectPaths(*pChild, strPrefix + pChild->GetName() + ".", paths);
}

// Names scripts may use that the target language reserves get a trailing underscore.
std::string SafeName(const std::string& strName, const std::set<std::string>& reserved)
{
	return reserved.count(strName) ? strName + "_" : strName;
}

const std::set<std::string> TS_RESERVED = {"break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
	"else", "enum", "export", "extends", "false", "finally", "for", "function", "if", "import", "in", "instanceof", "new", "null", "return",
	"super", "switch", "this", "throw", "true", "try", "typeof", "var", "void", "while", "with"};
const std::set<std::string> LUA_RESERVED = {"and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if", "in",
	"local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"};

// ---- TypeScript ---------------------------------------------------------------------------

std::string TsType(const std::string& strType, const tClassPaths& paths, bool bParameter)
{
	if (!strType.empty() && strType.back() == '?')
		return TsType(strType.substr(0, strType.size() - 1), paths, bParameter) + " | null";
	if (strType.size() > 2 && strType.compare(strType.size() - 2, 2, "[]") == 0)
	{
		std::string strItem = TsType(strType.substr(0, strType.size() - 2), paths, bParameter);
		return (strItem.find(' ') != std::string::npos ? "(" + strItem + ")" : strItem) + "[]";
	}
	if (strType == "bool")
		return "boolean";
	if (strType == "int" || strType == "float")
		return "number";
	if (strType == "string")
		return "string";
	if (strType == "function")
		return "(...args: any[]) => unknown";
	if (strType == "map")
		return "Record<string, any>";
	// A parameter that takes anything is safest as unknown; a value that can be anything as any.
	if (strType == "any" || strType.empty())
		return bParameter ? "unknown" : "any";
	auto path = paths.find(strType);
	return path != paths.end() ? path->second : strType;
}

std::string TsComment(const tReflectedDoc& doc, bool bObsolete, const std::string& strIndent)
{
	std::string strText = doc.m_strDescription;
	if (doc.m_bClientOnly)
		strText += " Has no meaning on the server.";
	if (!doc.m_strExample.empty())
		strText += "\n@example " + doc.m_strExample;
	if (bObsolete)
		strText += "\n@deprecated";
	if (strText.empty())
		return "";
	std::string strOut = strIndent + "/**\n";
	size_t start = 0;
	while (start <= strText.size())
	{
		size_t end = strText.find('\n', start);
		std::string strLine = strText.substr(start, end == std::string::npos ? std::string::npos : end - start);
		for (size_t at; (at = strLine.find("*/")) != std::string::npos;)
			strLine.replace(at, 2, "* /");
		strOut += strIndent + " * " + strLine + "\n";
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	return strOut + strIndent + " */\n";
}

std::string TsParameters(const std::vector<tParameter>& parameters, const tClassPaths& paths)
{
	std::string str;
	for (const tParameter& parameter : parameters)
	{
		str += str.empty() ? "" : ", ";
		std::string strName = SafeName(parameter.m_strName, TS_RESERVED);
		if (parameter.m_bRest)
		{
			std::string strItem = TsType(parameter.m_strType, paths, true);
			str += "..." + strName + ": " + (strItem.find(' ') != std::string::npos ? "(" + strItem + ")" : strItem) + "[]";
		}
		else
			str += strName + (parameter.m_bOptional ? "?: " : ": ") + TsType(parameter.m_strType, paths, true);
	}
	return str;
}

class CTypeScriptWriter
{
public:
	CTypeScriptWriter(const ReflectedNamespace& global, const tDocumentationExtras& extras) : m_Global(global), m_Extras(extras)
	{
		CollectPaths(global, "", m_Paths);
	}

	std::string Write()
	{
		m_strOut =
			"// The server's JavaScript API, written by its dumpdoc command from the reflected API: regenerate it, do not edit it.\n"
			"// Use it with tsc or an editor: a tsconfig with \"checkJs\" checks plain JavaScript resources against it.\n\n"
			"/** The server log. */\n"
			"declare const console: {\n"
			"\tlog(...values: unknown[]): void;\n\tinfo(...values: unknown[]): void;\n\twarn(...values: unknown[]): void;\n"
			"\terror(...values: unknown[]): void;\n\tassert(condition: unknown, ...values: unknown[]): void;\n};\n"
			"/** Runs the JavaScript garbage collector now. */\ndeclare function collectGarbage(): void;\n\n";
		Namespace(m_Global, "", true);
		for (const auto& define : m_Extras.m_Defines)
			if (m_Constants.insert(define.m_strName).second)
				m_strOut += "/** " + define.m_strGroup + " */\ndeclare const " + define.m_strName + ": number;\n";
		return m_strOut;
	}

private:
	// One name per scope: what scripts see first wins; functions of one name become overloads.
	bool Claim(std::map<std::string, bool>& scope, const std::string& strName, bool bFunction)
	{
		auto it = scope.find(strName);
		if (it == scope.end())
		{
			scope[strName] = bFunction;
			return true;
		}
		return it->second && bFunction;
	}

	std::string Signature(const ReflectedFunction& function, std::vector<tParameter>& parameters)
	{
		if (!Documentation::ParseParameters(function.m_Doc.m_strParameters, function.m_Function.GetMask(), {}, parameters, nullptr))
		{
			// Undocumented (a module's): the mask's types with made-up names.
			parameters.clear();
			bool bOptional = false;
			int i = 0;
			for (const char* p = function.m_Function.GetMask(); *p; ++p)
			{
				if (*p == 't')
					continue;
				if (*p == '|')
				{
					bOptional = true;
					continue;
				}
				tParameter parameter;
				parameter.m_strName = "argument" + std::to_string(++i);
				parameter.m_strType = Documentation::DescribeMask(std::string(1, *p).c_str());
				parameter.m_strType = parameter.m_strType.substr(1, parameter.m_strType.size() - 2);
				if (!Documentation::IsKnownType(parameter.m_strType, {}))
					parameter.m_strType = "any";
				parameter.m_bOptional = bOptional;
				parameter.m_bRest = *p == '*';
				parameters.push_back(parameter);
			}
		}
		std::string strReturns = function.m_Doc.m_strReturns.empty() ? "void" : TsType(function.m_Doc.m_strReturns, m_Paths, false);
		return "(" + TsParameters(parameters, m_Paths) + "): " + strReturns;
	}

	// Handlers typed by event: a handler for "OnPlayerChat" knows its arguments.
	void EventOverloads(const ReflectedFunction& function, const std::string& strIndent, const std::string& strKeyword)
	{
		std::string strName = function.m_Function.GetName();
		if (strName != "addEventHandler" && strName != "bindEventHandler")
			return;
		std::string strReturns = function.m_Doc.m_strReturns.empty() ? "void" : TsType(function.m_Doc.m_strReturns, m_Paths, false);
		for (const auto& event : m_Extras.m_EventTypes)
		{
			std::vector<tParameter> parameters;
			if (event.m_bAddedByScript || !Documentation::ParseParameters(event.m_strParameters, nullptr, {}, parameters, nullptr))
				continue;
			std::string strEvent = event.m_bCanPreventDefault ? TsType("CancellableEvent", m_Paths, false) : TsType("Event", m_Paths, false);
			std::string strHandler = "(event: " + strEvent + (parameters.empty() ? "" : ", ") + TsParameters(parameters, m_Paths) + ") => void";
			m_strOut += strIndent + "/** " + event.m_strDescription + (event.m_bCanPreventDefault ? " Can be prevented." : "") + " */\n";
			m_strOut += strIndent + strKeyword + strName + "(eventName: \"" + event.m_strName + "\", " +
				(strName == "bindEventHandler" ? "source: " + TsType("any", m_Paths, true) + ", " : "") + "handler: " + strHandler + "): " + strReturns +
				";\n";
		}
	}

	void Members(const ReflectedNamespace* pSpace, const ReflectedClass* pClass, const std::string& strIndent)
	{
		const auto& properties = pSpace ? pSpace->GetProperties() : pClass->GetProperties();
		const auto& functions = pSpace ? pSpace->GetFunctions() : pClass->GetFunctions();
		std::map<std::string, bool> scope;
		for (const auto& pProperty : properties)
		{
			if (!Claim(scope, pProperty->m_strName, false))
				continue;
			std::string strType = Documentation::PropertyType(*pProperty);
			m_strOut += TsComment(pProperty->m_Doc, pProperty->m_bObsolete, strIndent);
			std::string strDeclare = pSpace ? (pProperty->IsReadOnly() ? "const " : "let ") : (pProperty->IsReadOnly() ? "readonly " : "");
			m_strOut += strIndent + (pSpace && strIndent.empty() ? "declare " : "") + strDeclare + pProperty->m_strName + ": " +
				TsType(strType, m_Paths, false) + ";\n";
		}
		for (const auto& pFunction : functions)
		{
			std::string strName = pFunction->m_Function.GetName();
			if (!Claim(scope, strName, true))
				continue;
			std::string strKeyword = pSpace ? (strIndent.empty() ? "declare function " : "function ") : "";
			EventOverloads(*pFunction, strIndent, strKeyword);
			std::vector<tParameter> parameters;
			std::string strSignature = Signature(*pFunction, parameters);
			std::string strComment = TsComment(pFunction->m_Doc, pFunction->m_bObsolete, strIndent);
			m_strOut += strComment + strIndent + strKeyword + strName + strSignature + ";\n";
		}
	}

	void Class(const ReflectedClass& cls, const std::string& strIndent)
	{
		m_strOut += TsComment(cls.m_Doc, false, strIndent);
		m_strOut += strIndent + (strIndent.empty() ? "declare class " : "class ") + cls.GetName();
		if (cls.GetBase())
			m_strOut += " extends " + TsType(cls.GetBase()->GetName(), m_Paths, false);
		m_strOut += " {\n";
		std::string strInner = strIndent + "\t";
		if (cls.m_Constructor.m_Function.IsSet())
		{
			std::vector<tParameter> parameters;
			Documentation::ParseParameters(cls.m_Constructor.m_Doc.m_strParameters, nullptr, {}, parameters, nullptr);
			m_strOut += TsComment(cls.m_Constructor.m_Doc, false, strInner) + strInner + "constructor(" + TsParameters(parameters, m_Paths) + ");\n";
		}
		else
			m_strOut += strInner + "/** Made by the server, not by scripts. */\n" + strInner + "protected constructor();\n";
		Members(nullptr, &cls, strInner);
		m_strOut += strIndent + "}\n";
	}

	void Namespace(const ReflectedNamespace& space, const std::string& strIndent, bool bRoot)
	{
		std::string strInner = strIndent;
		if (!bRoot)
		{
			m_strOut += TsComment(space.m_Doc, false, strIndent);
			m_strOut += strIndent + (strIndent.empty() ? "declare namespace " : "namespace ") + space.GetName() + " {\n";
			strInner += "\t";
		}
		Members(&space, nullptr, strInner);
		for (const auto& pClass : space.GetClasses())
			Class(*pClass, strInner);
		for (const auto& pChild : space.GetNamespaces())
			Namespace(*pChild, strInner, false);
		if (!bRoot)
			m_strOut += strIndent + "}\n";
		m_strOut += "\n";
	}

	const ReflectedNamespace& m_Global;
	const tDocumentationExtras& m_Extras;
	tClassPaths m_Paths;
	std::set<std::string> m_Constants;
	std::string m_strOut;
};

// ---- Lua ------------------------------------------------------------------------------------

std::string LuaType(const std::string& strType)
{
	if (!strType.empty() && strType.back() == '?')
		return LuaType(strType.substr(0, strType.size() - 1)) + "?";
	if (strType.size() > 2 && strType.compare(strType.size() - 2, 2, "[]") == 0)
		return LuaType(strType.substr(0, strType.size() - 2)) + "[]";
	if (strType == "bool")
		return "boolean";
	if (strType == "int")
		return "integer";
	if (strType == "float")
		return "number";
	if (strType == "map")
		return "table<string, any>";
	if (strType.empty())
		return "any";
	return strType;
}

std::string LuaComment(const tReflectedDoc& doc, bool bObsolete)
{
	std::string strOut;
	std::string strText = doc.m_strDescription + (doc.m_bClientOnly ? " Has no meaning on the server." : "");
	if (!strText.empty())
		strOut += "---" + strText + "\n";
	if (bObsolete)
		strOut += "---@deprecated\n";
	return strOut;
}

// One line of a comment: no line breaks inside.
std::string OneLine(std::string str)
{
	for (char& c : str)
		if (c == '\n' || c == '\r')
			c = ' ';
	return str;
}

class CLuaWriter
{
public:
	CLuaWriter(const ReflectedNamespace& global, const tDocumentationExtras& extras) : m_Global(global), m_Extras(extras) {}

	std::string Write()
	{
		m_strOut = "---@meta\n-- The server's Lua API, written by its dumpdoc command from the reflected API: regenerate it, do not edit it.\n"
				   "-- Methods take the object with a colon: vehicle:fix().\n\n";
		Namespace(m_Global, "");
		std::set<std::string> seen;
		for (const auto& define : m_Extras.m_Defines)
			if (seen.insert(define.m_strName).second)
				m_strOut += "---" + OneLine(define.m_strGroup) + "\n---@type integer\n" + define.m_strName + " = " +
					(define.m_bSigned ? std::to_string(static_cast<int32_t>(define.m_uiValue)) : std::to_string(define.m_uiValue)) + "\n";
		return m_strOut;
	}

private:
	std::string Function(const ReflectedFunction& function, const std::string& strOwner, bool bMethod)
	{
		std::vector<tParameter> parameters;
		bool bDocumented = Documentation::ParseParameters(function.m_Doc.m_strParameters, function.m_Function.GetMask(), {}, parameters, nullptr);
		std::string strOut = LuaComment(function.m_Doc, function.m_bObsolete);
		std::string strNames;
		if (bDocumented)
			for (const tParameter& parameter : parameters)
			{
				std::string strName = parameter.m_bRest ? "..." : SafeName(parameter.m_strName, LUA_RESERVED);
				strOut += "---@param " + strName + (parameter.m_bOptional && !parameter.m_bRest ? "? " : " ") + LuaType(parameter.m_strType) + "\n";
				strNames += (strNames.empty() ? "" : ", ") + strName;
			}
		else
			strNames = "...";
		if (!function.m_Doc.m_strReturns.empty())
			strOut += "---@return " + LuaType(function.m_Doc.m_strReturns) + "\n";
		std::string strPrefix = strOwner.empty() ? "" : strOwner + (bMethod ? ":" : ".");
		return strOut + "function " + strPrefix + function.m_Function.GetName() + "(" + strNames + ") end\n\n";
	}

	void Namespace(const ReflectedNamespace& space, const std::string& strPath)
	{
		if (!strPath.empty())
			m_strOut += LuaComment(space.m_Doc, false) + strPath + " = {}\n\n";
		for (const auto& pProperty : space.GetProperties())
			m_strOut += LuaComment(pProperty->m_Doc, pProperty->m_bObsolete) + "---@type " + LuaType(Documentation::PropertyType(*pProperty)) +
				"\n" + (strPath.empty() ? "" : strPath + ".") + pProperty->m_strName + " = nil\n\n";
		for (const auto& pFunction : space.GetFunctions())
			m_strOut += Function(*pFunction, strPath, false);
		for (const auto& pClass : space.GetClasses())
		{
			std::string strClass = (strPath.empty() ? "" : strPath + ".") + pClass->GetName();
			m_strOut += LuaComment(pClass->m_Doc, false) + "---@class " + pClass->GetName() + (pClass->GetBase() ? std::string(": ") + pClass->GetBase()->GetName() : "") + "\n";
			for (const auto& pProperty : pClass->GetProperties())
				m_strOut += "---@field " + pProperty->m_strName + " " + LuaType(Documentation::PropertyType(*pProperty)) + " " +
					OneLine(pProperty->m_Doc.m_strDescription) + (pProperty->IsReadOnly() ? " (read-only)" : "") + "\n";
			if (pClass->m_Constructor.m_Function.IsSet())
			{
				std::vector<tParameter> parameters;
				Documentation::ParseParameters(pClass->m_Constructor.m_Doc.m_strParameters, nullptr, {}, parameters, nullptr);
				std::string strParameters;
				for (const tParameter& parameter : parameters)
					strParameters += (strParameters.empty() ? "" : ", ") + SafeName(parameter.m_strName, LUA_RESERVED) + (parameter.m_bOptional ? "?" : "") +
						": " + LuaType(parameter.m_strType);
				m_strOut += "---@overload fun(" + strParameters + "): " + pClass->GetName() + "\n";
			}
			m_strOut += strClass + " = {}\n\n";
			for (const auto& pFunction : pClass->GetFunctions())
				m_strOut += Function(*pFunction, strClass, true);
		}
		for (const auto& pChild : space.GetNamespaces())
			Namespace(*pChild, (strPath.empty() ? "" : strPath + ".") + pChild->GetName());
	}

	const ReflectedNamespace& m_Global;
	const tDocumentationExtras& m_Extras;
	std::string m_strOut;
};

}

namespace Documentation {

std::string WriteTypeScript(const ReflectedNamespace& global, const tDocumentationExtras& extras)
{
	return CTypeScriptWriter(global, extras).Write();
}

std::string WriteLua(const ReflectedNamespace& global, const tDocumentationExtras& extras)
{
	return CLuaWriter(global, extras).Write();
}

}

}
