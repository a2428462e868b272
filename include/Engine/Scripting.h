// The scripting facade: the API tree, the engines behind it, and the objects scripts see.
#pragma once

#include <cstdint>
#include <string>

#include "Engine/AstrelFunction.h"
#include "Engine/Reflection.h"
#include "Engine/TextReader.h"

namespace Astrel3D {

class CDefineHandlers;
class Context;
class CScriptEnvironment;
class CScriptingVM;

class CNativeState;

// Where a script is: its file as the engine was given it, and a line counted from 1.
struct tScriptLocation
{
	std::string m_strFile;
	uint32_t m_uiLine = 0;
};

class CScripting
{
public:
	static constexpr size_t MAX_VMS = 16;

	explicit CScripting(Context* pContext);
	~CScripting();
	CScripting(const CScripting&) = delete;
	CScripting& operator=(const CScripting&) = delete;

	// The id an engine is known by: the CRC-32 of its name (case kept).
	static uint32_t GetEngineId(const char* szName);
	// False when the table is full.
	bool AddVM(uint32_t uiEngineId, CScriptingVM* pVM);
	CScriptingVM* GetVM(const char* szName) const;
	CScriptingVM* GetVM(uint32_t uiEngineId) const;
	size_t GetVMCount() const { return m_VMCount; }
	CScriptingVM* GetVMAt(size_t index) const { return index < m_VMCount ? m_rgVMs[index].m_pVM : nullptr; }
	// Every engine builds its classes; false at the first that cannot.
	bool DefineAllClasses();
	void CollectGarbage();
	// The innermost script frame of the engine that made the native call; false for a call that
	// came from no script or when the engine cannot tell.
	static bool GetCallerLocation(const CNativeState* pState, tScriptLocation& location);

	Context* GetContext() const { return m_pContext; }
	// The constants every new environment copies; not owned.
	void SetDefineHandlers(CDefineHandlers* pDefines) { m_pDefineHandlers = pDefines; }
	CDefineHandlers* GetDefineHandlers() const { return m_pDefineHandlers; }
	ReflectedNamespace* GetGlobal() { return &m_Global; }
	ReflectedNamespace* GetReflectionNamespace() const { return m_pReflection; }
	ReflectedNamespace* GetModuleNamespace() const { return m_pModule; }
	ReflectedClass* GetFunctionClass() const { return m_pFunctionClass; }
	ReflectedClass* GetTextReaderClass() const { return m_pTextReaderClass; }
	ReflectedClass* GetStreamClass() const { return m_Global.m_pStreamClass; }
	ReflectedClass* GetMatrix4x4Class() const { return m_Global.m_pMatrix4x4Class; }
	ReflectedClass* GetVector2DClass() const { return m_Global.m_pVector2DClass; }
	ReflectedClass* GetVector3DClass() const { return m_Global.m_pVector3DClass; }

	// The built-in library: colours, polygons, streams, text readers, vectors, matrices.
	void RegisterFunctions();
	void RegisterSDLFunctions();

	// Every engine turns a function value into a callable with this: its user pointer is the
	// CFunction, the arguments are cloned, and the first result is returned.
	static const ScriptFunction& GetGenericCallback();

private:
	struct tVM
	{
		uint32_t m_uiEngineId;
		CScriptingVM* m_pVM;
	};

	Context* m_pContext;
	CDefineHandlers* m_pDefineHandlers = nullptr;
	ReflectedNamespace m_Global;
	size_t m_VMCount = 0;
	tVM m_rgVMs[MAX_VMS] = {};
	ReflectedNamespace* m_pReflection = nullptr;
	ReflectedNamespace* m_pModule = nullptr;
	ReflectedClass* m_pFunctionClass = nullptr;
	ReflectedClass* m_pTextReaderClass = nullptr;
};

// What an engine declares about its language: resources, manifests and metrics know a language
// only from this, so adding one touches its own folder and the line that registers it.
struct tScriptLanguage
{
	// The word of meta.xml's language attribute, matched without regard to case.
	const char* m_szWord;
	// The engine's name in logs and metrics; its CRC-32 is the engine id.
	const char* m_szEngineName;
	// Sent to clients with each client script. 0 and 4 are taken (CResource::eScriptKind).
	uint32_t m_uiScriptKind;
	// Milliseconds one entry into scripts may run, until scripttimelimit says otherwise.
	uint32_t m_uiTimeLimitMs;
	// Bytes of heap for all resources together: past it a script fails, never the server.
	uint64_t m_ullMemoryLimit;
};

// One script engine: its heap, its class bindings and its environments.
class CScriptingVM
{
public:
	CScriptingVM(CScripting* pScripting, const tScriptLanguage& language)
		: m_pScripting(pScripting), m_Language(language), m_uiEngineId(CScripting::GetEngineId(language.m_szEngineName))
	{
	}
	virtual ~CScriptingVM() = default;
	CScriptingVM(const CScriptingVM&) = delete;
	CScriptingVM& operator=(const CScriptingVM&) = delete;

	// Builds this engine's records for every class of the API tree.
	virtual bool DefineClasses() = 0;
	virtual void CollectGarbage() = 0;
	// The first half of teardown: lets go of every native object and every value of other engines
	// its heap holds, while all engines still exist; no script of it runs again. Every engine
	// does so before any is deleted.
	virtual void Shutdown() {}
	// A new environment for one resource, named after it; null when the engine cannot make one.
	virtual CScriptEnvironment* CreateEnvironment(const char* szName) = 0;
	CScriptEnvironment* CreateEnvironment(const char* szName, CResource* pResource);
	// How long one entry into scripts may run before it is stopped with "script timed out".
	virtual void SetTimeLimit(uint32_t uiMilliseconds) = 0;
	// The innermost running script frame below a native call; pFrame is what the engine put in
	// the call's CNativeState::m_pCallerFrame.
	virtual bool GetCallerLocation(void* pFrame, tScriptLocation& location) const { return false; }

	CScripting* GetScripting() const { return m_pScripting; }
	uint32_t GetEngineId() const { return m_uiEngineId; }
	const tScriptLanguage& GetLanguage() const { return m_Language; }
	const char* GetEngineName() const { return m_Language.m_szEngineName; }
	// Bytes the engine's heap holds now; 0 when the engine cannot tell.
	virtual uint64_t GetMemoryUsed() const { return 0; }
	// Refreshes every live environment's m_ullMemoryBytes. It may walk the whole heap, so
	// callers keep it rare.
	virtual void MeasureMemory() {}

	// Time spent in scripts of this engine, counted from the outermost entry of each call.
	uint64_t m_ullRunMicroseconds = 0;

protected:
	// Takes this engine's record off every class of the API tree (an engine whose records hold
	// values of its own heap does so before the heap goes).
	void ForgetClassRecords();

	CScripting* m_pScripting;
	tScriptLanguage m_Language;
	uint32_t m_uiEngineId;
};

// Where one resource's scripts of one language run.
class CScriptEnvironment
{
public:
	virtual ~CScriptEnvironment() = default;
	// Gives up the resource's hold; the environment lives on while functions made in it are held.
	virtual void Destroy() = 0;
	// Compiles and runs one script; the name is the file name errors give.
	virtual bool DoFile(Stream* pStream, const char* szName) = 0;

	CResource* m_pResource = nullptr;
	// Time spent in calls that entered scripts here first.
	uint64_t m_ullRunMicroseconds = 0;
	// Heap held for this environment at the engine's last MeasureMemory.
	uint64_t m_ullMemoryBytes = 0;
	bool m_bMemoryMeasured = false;
	// Set by Destroy: functions made here may still be held, but no longer run.
	bool m_bDestroyed = false;
};

// A plain value given a script identity: the built-in vector, matrix, stream and reader objects.
template<class T>
class CObjectValue : public CBaseObject
{
public:
	explicit CObjectValue(ReflectedClass* pClass) { SetReflectedClass(pClass); }
	CObjectValue(ReflectedClass* pClass, const T& value) : m_Value(value) { SetReflectedClass(pClass); }

	T m_Value;
};

// The script "Stream" object: the stream (null once closed) and the reader "readLine" uses.
class CScriptStream : public CObjectValue<Strong<Stream>>
{
public:
	CScriptStream(ReflectedClass* pClass, Stream* pStream) : CObjectValue(pClass, Strong<Stream>(pStream)) {}
	~CScriptStream() override;

	AutoDelete<CTextReader> m_pLineReader;
};

typedef CObjectValue<CVector2D> CScriptVector2D;
typedef CObjectValue<CVector3D> CScriptVector3D;
typedef CObjectValue<CMatrix4x4> CScriptMatrix4x4;
typedef CObjectValue<AutoDelete<CTextReader>> CScriptTextReader;

}
