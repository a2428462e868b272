// The script API as one page for script authors: searchable, a section per namespace and class,
// events with their arguments, the three languages' conventions and examples.
#include <cstring>
#include <sstream>

#include <pugixml.hpp>

#include "Engine/Documentation.h"
#include "Engine/Reflection.h"

namespace Astrel3D {

namespace {

// One task with the same code in JavaScript, Lua and Squirrel; Examples shows the three side by
// side.
struct tExample
{
	const char* m_szTask;
	const char* m_szJavaScript;
	const char* m_szLua;
	const char* m_szSquirrel;
};

// Each uses only names the server registers; the JavaScript ones are type-checked against the
// generated declarations by the tests.
const tExample g_rgExamples[] = {
	{"Spawn a player when it joins",
		"addEventHandler(\"OnPlayerJoined\", function(event, client) {\n"
		"\tspawnPlayer(client, new Vec3(-1210.0, -140.0, 14.2), 90.0);\n"
		"});",
		"addEventHandler(\"OnPlayerJoined\", function(event, client)\n"
		"\tspawnPlayer(client, Vec3(-1210.0, -140.0, 14.2), 90.0)\n"
		"end)",
		"addEventHandler(\"OnPlayerJoined\", function(event, client) {\n"
		"\tspawnPlayer(client, Vec3(-1210.0, -140.0, 14.2), 90.0);\n"
		"});"},
	{"A command: /hello NAME",
		"addCommandHandler(\"hello\", function(command, parameters, client) {\n"
		"\tmessageClient(\"Hello, \" + (parameters || client.name) + \"!\", client, COLOUR_SKYBLUE);\n"
		"});",
		"addCommandHandler(\"hello\", function(command, parameters, client)\n"
		"\tmessageClient(\"Hello, \" .. (parameters or client.name) .. \"!\", client, COLOUR_SKYBLUE)\n"
		"end)",
		"addCommandHandler(\"hello\", function(command, parameters, client) {\n"
		"\tmessageClient(\"Hello, \" + (parameters != null ? parameters : client.name) + \"!\", client, COLOUR_SKYBLUE);\n"
		"});"},
	{"A timer: announce every minute, stop after ten",
		"const timer = setInterval(function() {\n"
		"\tmessage(\"Another minute passed\", COLOUR_LIME);\n"
		"}, 60 * 1000);\n"
		"setTimeout(function() {\n"
		"\tif (timer) clearInterval(timer);\n"
		"}, 10 * 60 * 1000);",
		"local timer = setInterval(function()\n"
		"\tmessage(\"Another minute passed\", COLOUR_LIME)\n"
		"end, 60 * 1000)\n"
		"setTimeout(function()\n"
		"\tclearInterval(timer)\n"
		"end, 10 * 60 * 1000)",
		"local timer = setInterval(function() {\n"
		"\tmessage(\"Another minute passed\", COLOUR_LIME);\n"
		"}, 60 * 1000);\n"
		"setTimeout(function() {\n"
		"\tclearInterval(timer);\n"
		"}, 10 * 60 * 1000);"},
	{"An event: keep a word out of the chat",
		"addEventHandler(\"OnPlayerChat\", function(event, client, text) {\n"
		"\tif (text.indexOf(\"badword\") !== -1) {\n"
		"\t\tevent.preventDefault();\n"
		"\t\tmessageClient(\"Mind your language.\", client, COLOUR_ORANGE);\n"
		"\t}\n"
		"});",
		"addEventHandler(\"OnPlayerChat\", function(event, client, text)\n"
		"\tif string.find(text, \"badword\", 1, true) then\n"
		"\t\tevent:preventDefault()\n"
		"\t\tmessageClient(\"Mind your language.\", client, COLOUR_ORANGE)\n"
		"\tend\n"
		"end)",
		"addEventHandler(\"OnPlayerChat\", function(event, client, text) {\n"
		"\tif (text.find(\"badword\") != null) {\n"
		"\t\tevent.preventDefault();\n"
		"\t\tmessageClient(\"Mind your language.\", client, COLOUR_ORANGE);\n"
		"\t}\n"
		"});"},
	{"Element data: remember who owns a car",
		"addCommandHandler(\"mycar\", function(command, parameters, client) {\n"
		"\tconst player = client.player;\n"
		"\tif (!player) return;\n"
		"\tconst vehicle = gta.createVehicle(90, player.position);\n"
		"\tvehicle.setData(\"owner\", client.name, true);\n"
		"\tmessage(\"This car belongs to \" + vehicle.getData(\"owner\"));\n"
		"});",
		"addCommandHandler(\"mycar\", function(command, parameters, client)\n"
		"\tlocal player = client.player\n"
		"\tif player == nil then return end\n"
		"\tlocal vehicle = gta.createVehicle(90, player.position)\n"
		"\tvehicle:setData(\"owner\", client.name, true)\n"
		"\tmessage(\"This car belongs to \" .. vehicle:getData(\"owner\"))\n"
		"end)",
		"addCommandHandler(\"mycar\", function(command, parameters, client) {\n"
		"\tlocal player = client.player;\n"
		"\tif (player == null) return;\n"
		"\tlocal vehicle = gta.createVehicle(90, player.position);\n"
		"\tvehicle.setData(\"owner\", client.name, true);\n"
		"\tmessage(\"This car belongs to \" + vehicle.getData(\"owner\"));\n"
		"});"},
	{"A file in the resource's folder",
		"const file = createFile(\"visits.txt\");\n"
		"if (file) {\n"
		"\tfile.writeString(\"first visit\");\n"
		"\tfile.close();\n"
		"}\n"
		"console.log(loadTextFile(\"visits.txt\"));",
		"local file = createFile(\"visits.txt\")\n"
		"if file then\n"
		"\tfile:writeString(\"first visit\")\n"
		"\tfile:close()\n"
		"end\n"
		"print(loadTextFile(\"visits.txt\"))",
		"local file = createFile(\"visits.txt\");\n"
		"if (file != null) {\n"
		"\tfile.writeString(\"first visit\");\n"
		"\tfile.close();\n"
		"}\n"
		"print(loadTextFile(\"visits.txt\"));"},
	{"An HTTP request",
		"let body = \"\";\n"
		"httpGet(\"https://example.com/status\", \"\", function(data) {\n"
		"\tbody += data;\n"
		"\treturn data.length;\n"
		"}, function(result, responseCode) {\n"
		"\tconsole.log(\"HTTP \" + responseCode + \": \" + body);\n"
		"});",
		"local body = \"\"\n"
		"httpGet(\"https://example.com/status\", \"\", function(data)\n"
		"\tbody = body .. data\n"
		"\treturn #data\n"
		"end, function(result, responseCode)\n"
		"\tprint(\"HTTP \" .. responseCode .. \": \" .. body)\n"
		"end)",
		"local body = \"\";\n"
		"httpGet(\"https://example.com/status\", \"\", function(data) {\n"
		"\tbody += data;\n"
		"\treturn data.len();\n"
		"}, function(result, responseCode) {\n"
		"\tprint(\"HTTP \" + responseCode + \": \" + body);\n"
		"});"},
	{"A database: a player's money",
		"const d = db.open(\"sqlite:players.db\");\n"
		"d.exec(\"CREATE TABLE IF NOT EXISTS players (name TEXT PRIMARY KEY, money INTEGER)\", null);\n"
		"addEventHandler(\"OnPlayerJoined\", function(event, client) {\n"
		"\td.query(\"SELECT money FROM players WHERE name = ?\", [client.name], function(result, error) {\n"
		"\t\tif (error !== null) return console.log(error);\n"
		"\t\tmessageClient(\"You have $\" + (result.rows.length ? result.rows[0].money : 0), client);\n"
		"\t});\n"
		"});",
		"local d = db.open(\"sqlite:players.db\")\n"
		"d:exec(\"CREATE TABLE IF NOT EXISTS players (name TEXT PRIMARY KEY, money INTEGER)\", nil)\n"
		"addEventHandler(\"OnPlayerJoined\", function(event, client)\n"
		"\td:query(\"SELECT money FROM players WHERE name = ?\", {client.name}, function(result, err)\n"
		"\t\tif err then return print(err) end\n"
		"\t\tmessageClient(\"You have $\" .. (result.rows[1] and result.rows[1].money or 0), client)\n"
		"\tend)\n"
		"end)",
		"local d = db.open(\"sqlite:players.db\");\n"
		"d.exec(\"CREATE TABLE IF NOT EXISTS players (name TEXT PRIMARY KEY, money INTEGER)\", null);\n"
		"addEventHandler(\"OnPlayerJoined\", function(event, client) {\n"
		"\td.query(\"SELECT money FROM players WHERE name = ?\", [client.name], function(result, error) {\n"
		"\t\tif (error != null) return print(error);\n"
		"\t\tmessageClient(\"You have $\" + (result.rows.len() ? result.rows[0].money : 0), client);\n"
		"\t});\n"
		"});"},
};

// Filters as the reader types: an entry stays when its name or text holds every word typed; a
// section stays when one of its entries does. (Written without markup characters: pugixml
// escapes text, and the page is put together as XML.)
const char* const SEARCH_SCRIPT =
	"(function(){"
	"var box=document.getElementById('search');"
	"function filter(){"
	"var words=box.value.toLowerCase().split(' ').filter(function(w){return w.length;});"
	"document.querySelectorAll('.entry').forEach(function(e){"
	"var text=(e.getAttribute('data-name')+' '+e.textContent).toLowerCase();"
	"e.hidden=!words.every(function(w){return text.indexOf(w)!==-1;});});"
	"document.querySelectorAll('section.api').forEach(function(s){"
	"s.hidden=words.length!==0 && !s.querySelector('.entry:not([hidden])');});"
	"['conventions','examples'].forEach(function(id){document.getElementById(id).hidden=words.length!==0;});"
	"document.getElementById('count').textContent=words.length?document.querySelectorAll('.entry:not([hidden])').length+' found':'';}"
	"box.addEventListener('input',filter);filter();})();";

// Inline stylesheet: .entry, .sig, .desc and .params match the markup built below, and .client,
// .obsolete and .prevent colour the badges. It contains no '<', '>' or '&', so the text escaping
// applied on save leaves it intact.
const char* const STYLE =
	"body{font-family:sans-serif;max-width:64em;margin:auto;padding:1em;color:#222}"
	"h2{border-bottom:1px solid #ccc;margin-top:1.5em}#bar{position:sticky;top:0;background:#fff;padding:.5em 0}"
	"#search{font-size:1.1em;width:28em;padding:.3em}#count{margin-left:1em;color:#666}"
	".entry{margin:.4em 0 .8em 1em}.sig{font-family:monospace;font-weight:bold}.desc{margin:.2em 0 0 1.5em}"
	".params{margin:.2em 0 0 1.5em;font-family:monospace;color:#444}.tag{font-size:.8em;border-radius:3px;padding:0 .3em;margin-left:.5em}"
	".client{background:#fdd}.obsolete{background:#eee}.prevent{background:#dfd}pre{background:#f6f6f6;padding:.5em;margin:.2em 0 0 1.5em}"
	"table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.3em;vertical-align:top}";

// Appends an element with an optional class and one text child, and returns the element so callers
// can nest into it or add attributes.
pugi::xml_node Text(pugi::xml_node parent, const char* szElement, const std::string& strText, const char* szClass = nullptr)
{
	pugi::xml_node node = parent.append_child(szElement);
	if (szClass)
		node.append_attribute("class") = szClass;
	node.append_child(pugi::node_pcdata).set_value(strText.c_str());
	return node;
}

// Same "...name?: type" format as the XML writer's parameter text.
std::string ParameterList(const std::vector<Documentation::tParameter>& parameters)
{
	std::string str;
	for (const auto& parameter : parameters)
		str += (str.empty() ? "" : ", ") + std::string(parameter.m_bRest ? "..." : "") + parameter.m_strName + (parameter.m_bOptional ? "?" : "") +
			": " + parameter.m_strType;
	return str;
}

// data-name is what the search script matches besides the entry's text, so an undocumented entry
// can still be found by name.
pugi::xml_node Entry(pugi::xml_node parent, const std::string& strName, const std::string& strSignature, const tReflectedDoc& doc,
	bool bObsolete)
{
	pugi::xml_node entry = parent.append_child("div");
	entry.append_attribute("class") = "entry";
	entry.append_attribute("data-name") = strName.c_str();
	pugi::xml_node sig = Text(entry, "div", strSignature, "sig");
	// Client-only and obsolete badges sit inside the signature line.
	if (doc.m_bClientOnly)
		Text(sig, "span", "no meaning on the server", "tag client");
	if (bObsolete)
		Text(sig, "span", "obsolete", "tag obsolete");
	Text(entry, "div", doc.m_strDescription.empty() ? "(not documented)" : doc.m_strDescription, "desc");
	if (!doc.m_strExample.empty())
		Text(entry, "pre", doc.m_strExample, "example");
	return entry;
}

void FunctionEntry(pugi::xml_node parent, const std::string& strPrefix, const ReflectedFunction& function)
{
	std::vector<Documentation::tParameter> parameters;
	// Parsing with no class list accepts any type word. If the text does not parse, the mask is
	// shown instead. An empty text with mask "iv" fails the name count and shows "(int, Vec3)",
	// while an empty text with an empty mask parses to nothing and gives "name()".
	std::string strParameters = Documentation::ParseParameters(function.m_Doc.m_strParameters, function.m_Function.GetMask(), {}, parameters, nullptr)
		? ParameterList(parameters)
		: Documentation::DescribeMask(function.m_Function.GetMask());
	// Only DescribeMask's output starts with '(', since names cannot contain one; its outer
	// parentheses come off so they are not doubled.
	if (!strParameters.empty() && strParameters[0] == '(')
		strParameters = strParameters.substr(1, strParameters.size() - 2);
	std::string strSignature = strPrefix + function.m_Function.GetName() + "(" + strParameters + ")";
	if (!function.m_Doc.m_strReturns.empty())
		strSignature += " \xE2\x86\x92 " + function.m_Doc.m_strReturns;
	Entry(parent, function.m_Function.GetName(), strSignature, function.m_Doc, function.m_bObsolete);
}

void PropertyEntry(pugi::xml_node parent, const std::string& strPrefix, const ReflectedProperty& property)
{
	std::string strType = Documentation::PropertyType(property);
	// A property with no type word is shown as "any".
	std::string strSignature = strPrefix + property.m_strName + " : " + (strType.empty() ? "any" : strType) + (property.IsReadOnly() ? " (read-only)" : "");
	Entry(parent, property.m_strName, strSignature, property.m_Doc, property.m_bObsolete);
}

void NamespaceSections(pugi::xml_node body, const ReflectedNamespace& space, const std::string& strPath)
{
	// Members of the root are called by their bare name; others through their namespace.
	std::string strPrefix = strPath == space.GetName() && strPath == "global" ? "" : strPath + ".";
	pugi::xml_node section = body.append_child("section");
	section.append_attribute("class") = "api";
	// The "ns-" id gives each namespace section a link anchor.
	section.append_attribute("id") = ("ns-" + strPath).c_str();
	Text(section, "h2", strPath == "global" ? std::string("Global functions and properties") : "Namespace " + strPath);
	if (space.m_Doc.IsDocumented())
		Text(section, "p", space.m_Doc.m_strDescription);
	for (const auto& pProperty : space.GetProperties())
		PropertyEntry(section, strPrefix, *pProperty);
	for (const auto& pFunction : space.GetFunctions())
		FunctionEntry(section, strPrefix, *pFunction);
	for (const auto& pClass : space.GetClasses())
	{
		// Class sections are siblings of the namespace section rather than children, so the search
		// script hides each one on its own.
		pugi::xml_node classSection = body.append_child("section");
		classSection.append_attribute("class") = "api";
		classSection.append_attribute("id") = (std::string("class-") + pClass->GetName()).c_str();
		std::string strHeading = std::string("Class ") + strPrefix + pClass->GetName();
		if (pClass->GetBase())
			strHeading += std::string(" extends ") + pClass->GetBase()->GetName();
		Text(classSection, "h2", strHeading);
		// An entry for the class itself, so searching for the class name keeps its section
		// visible.
		Entry(classSection, pClass->GetName(), pClass->GetName(), pClass->m_Doc, false);
		if (pClass->m_Constructor.m_Function.IsSet())
		{
			std::vector<Documentation::tParameter> parameters;
			// The parse result is not checked; on failure the list holds whatever was parsed
			// before it stopped.
			Documentation::ParseParameters(pClass->m_Constructor.m_Doc.m_strParameters, nullptr, {}, parameters, nullptr);
			Entry(classSection, pClass->GetName(), std::string("new ") + pClass->GetName() + "(" + ParameterList(parameters) + ")",
				pClass->m_Constructor.m_Doc, false);
		}
		// Class members are always shown as "Class.member", even inside a namespace.
		std::string strMember = std::string(pClass->GetName()) + ".";
		for (const auto& pProperty : pClass->GetProperties())
			PropertyEntry(classSection, strMember, *pProperty);
		for (const auto& pFunction : pClass->GetFunctions())
			FunctionEntry(classSection, strMember, *pFunction);
	}
	for (const auto& pChild : space.GetNamespaces())
		NamespaceSections(body, *pChild, strPrefix + pChild->GetName());
}

void Conventions(pugi::xml_node body)
{
	pugi::xml_node section = body.append_child("section");
	// The search script hides this section by id while words are typed.
	section.append_attribute("id") = "conventions";
	Text(section, "h2", "Calling conventions");
	Text(section, "p",
		"Every function, class and constant here is the same in the three languages. Global functions are called by name, "
		"namespace functions through their namespace (gta.createVehicle), properties are read and set as fields. Methods of an "
		"object differ: Lua passes the object with a colon. Event handlers get the event object first, then the arguments listed "
		"with the event. Types: int and float are numbers, Vec2 and Vec3 are vectors (or arrays of numbers), map is an object or "
		"table with string keys, T[] is a list, T? may be null (nil in Lua).");
	pugi::xml_node table = section.append_child("table");
	pugi::xml_node head = table.append_child("tr");
	for (const char* sz : {"", "JavaScript", "Lua", "Squirrel"})
		Text(head, "th", sz);
	const char* rgszRows[][4] = {
		{"Method", "vehicle.fix()", "vehicle:fix()", "vehicle.fix()"},
		{"Property", "client.player.position", "client.player.position", "client.player.position"},
		{"Namespace function", "gta.createVehicle(90, pos)", "gta.createVehicle(90, pos)", "gta.createVehicle(90, pos)"},
		{"New object", "new Vec3(1, 2, 3)", "Vec3(1, 2, 3)", "Vec3(1, 2, 3)"},
		{"Nothing", "null", "nil", "null"},
	};
	for (const auto& row : rgszRows)
	{
		pugi::xml_node tr = table.append_child("tr");
		Text(tr, "th", row[0]);
		for (int i = 1; i < 4; ++i)
			Text(Text(tr, "td", ""), "code", row[i]);
	}
}

void Examples(pugi::xml_node body)
{
	pugi::xml_node section = body.append_child("section");
	// Hidden during a search like the conventions; it has no entries, so the filter would not keep
	// it otherwise.
	section.append_attribute("id") = "examples";
	Text(section, "h2", "Examples");
	for (const tExample& example : g_rgExamples)
	{
		Text(section, "h3", example.m_szTask);
		pugi::xml_node table = section.append_child("table");
		pugi::xml_node head = table.append_child("tr");
		pugi::xml_node row = table.append_child("tr");
		const char* rgszLanguages[] = {"JavaScript", "Lua", "Squirrel"};
		const char* rgszClasses[] = {"example-js", "example-lua", "example-nut"};
		const char* rgszCode[] = {example.m_szJavaScript, example.m_szLua, example.m_szSquirrel};
		// Columns follow the field order of tExample: JavaScript, Lua, Squirrel.
		for (int i = 0; i < 3; ++i)
		{
			Text(head, "th", rgszLanguages[i]);
			Text(row.append_child("td"), "pre", rgszCode[i], rgszClasses[i]);
		}
	}
}

void Events(pugi::xml_node body, const tDocumentationExtras& extras)
{
	pugi::xml_node section = body.append_child("section");
	section.append_attribute("class") = "api";
	section.append_attribute("id") = "events";
	Text(section, "h2", "Events");
	Text(section, "p", "addEventHandler(name, handler) calls the handler with the event object, then these arguments.");
	for (const auto& event : extras.m_EventTypes)
	{
		std::vector<Documentation::tParameter> parameters;
		// Script-added events, and events whose parameter text does not parse, get a catch-all
		// rest argument.
		std::string strArguments = event.m_bAddedByScript || !Documentation::ParseParameters(event.m_strParameters, nullptr, {}, parameters, nullptr)
			? "...arguments: any"
			: ParameterList(parameters);
		// Events that can be prevented type their first argument as CancellableEvent.
		std::string strEvent = event.m_bCanPreventDefault ? "event: CancellableEvent" : "event: Event";
		tReflectedDoc doc;
		doc.m_strDescription = event.m_strDescription;
		// The signature reads like "Name(event: Event, client: Client)"; an empty argument list
		// leaves only the event.
		pugi::xml_node entry = Entry(section, event.m_strName, event.m_strName + "(" + strEvent + (strArguments.empty() ? "" : ", " + strArguments) + ")",
			doc, false);
		// The "event-" id gives each event a link anchor.
		entry.append_attribute("id") = ("event-" + event.m_strName).c_str();
		Text(entry, "div",
			event.m_bCanPreventDefault ? "Can be prevented: event.preventDefault() stops what would happen next." : "Cannot be prevented.",
			event.m_bCanPreventDefault ? "params prevent" : "params");
	}
}

void Constants(pugi::xml_node body, const tDocumentationExtras& extras)
{
	pugi::xml_node section = body.append_child("section");
	section.append_attribute("class") = "api";
	section.append_attribute("id") = "constants";
	Text(section, "h2", "Constants");
	std::string strGroup;
	pugi::xml_node list;
	for (const auto& define : extras.m_Defines)
	{
		// A new heading starts whenever the group differs from the previous define's; groups that
		// are not contiguous therefore repeat, so A, A, B, A gives headings A, B, A. The !list
		// test makes sure the first define gets a heading even when its group is empty.
		if (!list || define.m_strGroup != strGroup)
		{
			strGroup = define.m_strGroup;
			Text(section, "h3", strGroup.empty() ? "Other constants" : strGroup);
			list = section.append_child("div");
		}
		tReflectedDoc doc;
		doc.m_strDescription = strGroup;
		// The same signed 32-bit reinterpretation as the XML constants, so 0xFFFFFFFF shows as -1.
		std::string strValue = define.m_bSigned ? std::to_string(static_cast<int32_t>(define.m_uiValue)) : std::to_string(define.m_uiValue);
		pugi::xml_node entry = list.append_child("div");
		entry.append_attribute("class") = "entry";
		entry.append_attribute("data-name") = define.m_strName.c_str();
		Text(entry, "code", define.m_strName + " = " + strValue);
	}
}

// Lists command names only, each as a searchable entry.
void Commands(pugi::xml_node body, const tDocumentationExtras& extras)
{
	pugi::xml_node section = body.append_child("section");
	section.append_attribute("class") = "api";
	section.append_attribute("id") = "commands";
	Text(section, "h2", "Console commands");
	for (const auto& command : extras.m_Commands)
	{
		pugi::xml_node entry = section.append_child("div");
		entry.append_attribute("class") = "entry";
		entry.append_attribute("data-name") = command.m_strName.c_str();
		Text(entry, "code", command.m_strName);
	}
}

}

namespace Documentation {

// Builds the page as XML with pugixml. Conventions and examples come first, then the API sections,
// events, constants and commands. The search script is added last, after the markup is saved.
std::string WriteHTML(const ReflectedNamespace& global, const tDocumentationExtras& extras)
{
	pugi::xml_document document;
	pugi::xml_node html = document.append_child("html");
	html.append_attribute("lang") = "en";
	pugi::xml_node head = html.append_child("head");
	pugi::xml_node meta = head.append_child("meta");
	meta.append_attribute("charset") = "utf-8";
	Text(head, "title", "Script API");
	Text(head, "style", STYLE);
	pugi::xml_node body = html.append_child("body");
	Text(body, "h1", "Script API");
	pugi::xml_node bar = body.append_child("div");
	bar.append_attribute("id") = "bar";
	pugi::xml_node search = bar.append_child("input");
	search.append_attribute("id") = "search";
	search.append_attribute("type") = "search";
	search.append_attribute("placeholder") = "Search functions, properties, classes, events, constants";
	search.append_attribute("autofocus") = "autofocus";
	// An empty span that the search script fills with the number of matches.
	Text(bar, "span", "", nullptr).append_attribute("id") = "count";
	Conventions(body);
	Examples(body);
	NamespaceSections(body, global, global.GetName());
	Events(body, extras);
	Constants(body, extras);
	Commands(body, extras);
	// A placeholder: the real script contains characters that escaping would alter, so it is
	// swapped in after saving.
	Text(body, "script", "SEARCH_SCRIPT");
	std::string strPage =
		"<!DOCTYPE html>\n" + [&] {
			std::ostringstream out;
			// No XML declaration, since the doctype is prepended instead; empty elements are
			// written as open and close tag pairs, which HTML needs for elements such as span and
			// script.
			document.save(out, "  ", pugi::format_default | pugi::format_no_declaration | pugi::format_no_empty_element_tags, pugi::encoding_utf8);
			return out.str();
		}();
	// The script goes in as it is: as escaped text it would not run.
	size_t at = strPage.find(">SEARCH_SCRIPT<");
	if (at != std::string::npos)
		strPage.replace(at + 1, strlen("SEARCH_SCRIPT"), SEARCH_SCRIPT);
	return strPage;
}

}

}
