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
	// Kind 3 is a wire value clients know JavaScript scripts by, never renumbered.
	static constexpr tScriptLanguage LANGUAGE = {"javascript", ENGINE_NAME, 3, 5000, 32u * 1024 * 1024};
	static constexpr uint32_t NURSERY_BYTES = 16u * 1024 * 1024;

	explicit CJSScripting(CScripting* pScripting);
	~CJSScripting() override;

	bool DefineClasses() override;
	void Shutdown() override;
	void CollectGarbage() override;
	CScriptEnvironment* CreateEnvironment(const char* szName) override;
	uint64_t GetMemoryUsed() const override;
	// Each resource's realm: its objects, scripts and compiled code (strings are shared by all).
	void MeasureMemory() override;

	// An entry is a file, a handler or a callback.
	void SetTimeLimit(uint32_t uiMilliseconds) override;
	bool GetCallerLocation(void* pFrame, tScriptLocation& location) const override;
	CJSEngine* GetEngine() const { return m_pEngine.get(); }

private:
	std::unique_ptr<CJSEngine> m_pEngine;
};

}
