// The JavaScript engine (SpiderMonkey) behind the scripting facade. This header keeps the
// engine's own headers out of the rest of the server.
#pragma once

#include <cstdint>
#include <memory>

#include "Engine/Scripting.h"

namespace Astrel3D {

class CJSEngine;

class CJSScripting : public CScriptingVM
{
public:
	static constexpr const char* ENGINE_NAME = "SpiderMonkey";
	// 32 MiB of heap: an allocation past it fails the script, never the server.
	static constexpr uint32_t HEAP_BYTES = 32u * 1024 * 1024;
	static constexpr uint32_t NURSERY_BYTES = 16u * 1024 * 1024;

	explicit CJSScripting(CScripting* pScripting);
	~CJSScripting() override;

	bool DefineClasses() override;
	void Shutdown() override;
	void CollectGarbage() override;
	CScriptEnvironment* CreateEnvironment(const char* szName) override;
	const char* GetEngineName() const override { return ENGINE_NAME; }
	uint64_t GetMemoryUsed() const override;
	// Each resource's realm: its objects, scripts and compiled code (strings are shared by all).
	void MeasureMemory() override;

	// How long one entry into scripts (a file, a handler, a callback) may run before it is
	// stopped with "script timed out".
	void SetTimeLimit(uint32_t uiMilliseconds);
	CJSEngine* GetEngine() const { return m_pEngine.get(); }

private:
	std::unique_ptr<CJSEngine> m_pEngine;
};

}
