// The Lua engine behind the scripting facade: one state, one sandbox table per resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Engine/Scripting.h"

namespace Astrel3D {

class CLuaEngine;

class CLuaScripting : public CScriptingVM
{
public:
	static constexpr const char* ENGINE_NAME = "Lua";
	// Kind 1 is a wire value clients know Lua scripts by, never renumbered. The 256 MiB are for
	// all resources together: an allocation past them fails with "not enough memory".
	static constexpr tScriptLanguage LANGUAGE = {"lua", ENGINE_NAME, 1, 5000, 256u * 1024 * 1024};

	explicit CLuaScripting(CScripting* pScripting);
	~CLuaScripting() override;

	bool DefineClasses() override;
	void Shutdown() override;
	void CollectGarbage() override;
	CScriptEnvironment* CreateEnvironment(const char* szName) override;
	uint64_t GetMemoryUsed() const override;
	void MeasureMemory() override;

	void SetTimeLimit(uint32_t uiMilliseconds) override;
	bool GetCallerLocation(void* pFrame, tScriptLocation& location) const override;
	void SetMemoryLimit(size_t bytes);
	CLuaEngine* GetEngine() const { return m_pEngine.get(); }

private:
	std::unique_ptr<CLuaEngine> m_pEngine;
};

}
